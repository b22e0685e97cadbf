#include "formats/mp4/mp4_muxer.h"

#include "codecs/containers/core_tracks.h"
#include "codecs/containers/qre_data_writer_adapter.h"
#include "codecs/params/container_params.h"
#include "formats/mp4/mp4_file_writer.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

class Mp4Muxer final : public MuxerBase {
public:
    ~Mp4Muxer() override { close(); }

    bool open(Stream* output, MuxerParams* params, Metadata* /*metadata*/) override {
        close();
        clearError();
        if (!output) return fail(CodecError::InvalidParameter);
        stream_ = output;
        if (guarded([&] { return initMuxer(dynamic_cast<Mp4MuxerParams*>(params)); })) return true;
        releaseOutput();
        return false;
    }

    bool close() override {
        clearError();
        const bool finished = !writer_ || guarded([&] { return conclude(writer_->close()); });
        releaseOutput();
        return finished;
    }

    bool isOpen() const override { return writer_ != nullptr; }

    bool push(MediaSample* sample, int32_t inputIndex) override {
        if (!checkInput(inputIndex)) return false;
        if (!sample) return fail(CodecError::InvalidParameter);
        if (writer_->hasEnded(inputIndex)) return fail(CodecError::InvalidOperation);
        const double start = sample->startTime();
        const double duration = start >= 0 && sample->endTime() > start ? sample->endTime() - start : 0;
        return guarded([&] { return answer(writer_->push(sample->bytes(), start, inputIndex, duration)); });
    }

    bool endOfStream(int32_t inputIndex) override {
        return checkInput(inputIndex) && guarded([&] { return conclude(writer_->endOfStream(inputIndex)); });
    }

    const char* name() const override { return "mp4-muxer"; }

private:
    bool initMuxer(const Mp4MuxerParams* options) {
        auto tracks = muxerTracksToCore(*inputs());
        if (!tracks) return fail(CodecError::InvalidParameter);
        qre::MuxerParams params;
        params.tracks = std::move(*tracks);
        params.dataWriter = &dataWriter_.emplace(*stream_);

        mp4::LayoutSettings settings;
        settings.output = stream_.get();
        double presentationStart = 0;
        if (options) {
            presentationStart = options->presentationStart;
            settings.fastStart = options->fastStart;
            settings.useTempFile = options->useTempFile;
            settings.tempFileDirectory = options->tempFileDirectory;
        }
        writer_ = std::make_unique<MP4Muxer>();
        return answer(writer_->open(params, std::move(settings), presentationStart));
    }

    bool checkInput(int32_t index) {
        if (!requireOpen()) return false;
        return (index >= 0 && static_cast<size_t>(index) < writer_->trackCount()) || fail(CodecError::InvalidParameter);
    }

    // A failure to write is the stream's own, or that of a stream that the layout reads: the temporary file of a fast
    // start, or the output, where a write that its buffer put off fails the read. Such as the system's "No space left
    // on device" with the file's name. Another may come with words of the writer's.
    bool answer(qre::Status status) {
        if (!qre::Failed(status)) return setStatus(status);
        if (dataWriter_ && dataWriter_->failure().failed()) return fail(dataWriter_->failure());
        if (const ErrorInfo* own = writer_->streamFailure(); own && own->failed()) return fail(*own);
        const std::u16string_view hint = writer_->failureHint();
        return hint.empty() ? setStatus(status) : fail(codecErrorFromStatus(status), std::u16string(hint));
    }

    // Reports the outcome of a call that may have finished the file, which then must leave the stream's buffer.
    bool conclude(qre::Status status) {
        if (!answer(status)) return false;
        if (!writer_->finished() || flushed_) return true;
        flushed_ = stream_->flush();
        return flushed_ || fail(errorFromStream(CodecError::Failed, stream_.get()));
    }

    void releaseOutput() {
        writer_.reset();
        dataWriter_.reset();
        stream_.reset();
        flushed_ = false;
    }

    RefPtr<Stream> stream_;
    std::optional<QreDataWriterAdapter> dataWriter_;
    std::unique_ptr<MP4Muxer> writer_;
    bool flushed_ = false;
};

}  // namespace

RefPtr<Muxer> createMp4Muxer() {
    return makeRef<Mp4Muxer>();
}

}  // namespace dazud::codecs
