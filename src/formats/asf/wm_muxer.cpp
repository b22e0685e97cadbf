/*
 * Packs encoded audio samples from one or more inputs into a single ASF stream. The first
 * non-empty sample of an input is its header, which is matched against the provider's catalogue;
 * once the last header is in, the writer is built and later samples go straight to it. Failures
 * come back by two routes, exceptions from the Windows Media layer and an error kept in the sink,
 * and `writing` joins them. The writer is ended by the last `endOfStream` or by `close`, whichever
 * comes first.
 */
#include <algorithm>

#include "bitstream/byte_reader.h"
#include "codecs/media/media_sample.h"
#include "formats/asf/asf.h"
#include "formats/asf/wm_metadata.h"
#include "formats/asf/wm_support.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"
#include "platform/windows_media/asf_writer.h"

namespace dazud::codecs {
namespace {

constexpr std::chrono::milliseconds kBufferWindow(2000);

// After a failure it writes nothing more.
class WmWriterStreamSink final : public wm::WriterSink {
public:
    explicit WmWriterStreamSink(RefPtr<Stream> stream) : stream_(std::move(stream)) {}

    // On a stream that cannot seek, the first header stands.
    void OnHeader(std::span<const uint8_t> header) override {
        // The first header is written where the stream stands, and that place is remembered. A
        // later one goes over it, so it must be no longer than the first, or it would run into the
        // packets behind it.
        if (!headerPosition_) {
            headerPosition_ = stream_->position();
            return OnDataUnit(header);
        }
        if (*headerPosition_ >= 0) {
            // The end is noted before seeking back, so that the stream is left behind the last
            // packet and not behind the header.
            const int64_t end = stream_->position();
            check([&] { return stream_->seek(*headerPosition_); }, CodecError::StreamSeek);
            OnDataUnit(header);
            check([&] { return stream_->seek(end); }, CodecError::StreamSeek);
        }
        check([&] { return stream_->flush(); }, CodecError::StreamWrite);
    }

    void OnDataUnit(std::span<const uint8_t> packet) override {
        check([&] { return writeFully(*stream_, packet); }, CodecError::StreamWrite);
    }

    const ErrorInfo& failure() const { return failure_; }

private:
    template <class Operation>
    void check(const Operation& operation, CodecError code) {
        // Once a failure is kept, `operation` is not even called. The first error therefore
        // stands, and a failed seek cannot be followed by a write in the wrong place.
        if (!failure_.failed() && !operation()) failure_ = errorFromStream(code, stream_.get());
    }

    RefPtr<Stream> stream_;
    std::optional<int64_t> headerPosition_;
    ErrorInfo failure_;
};

// The catalogue's entry for the format that an encoder's header sample names.
std::optional<wm::CodecFormat> findCodecFormat(std::span<const uint8_t> headerSample) {
    // The sample opens with four little-endian bytes, the average byte rate, and the media-type
    // block fills the rest.
    qre::ByteReader header(headerSample);
    const uint32_t averageBytesPerSecond = header.ReadLe32();
    const wm::MediaType type = parseMediaTypeBlock(header.RemainingBytes());
    const auto* wanted = std::get_if<wm::AudioFormat>(&type);
    if (!wanted) return std::nullopt;

    // Codec data is compared by length alone; the bytes that reach the profile are those of the
    // catalogue's entry.
    const auto fixedFields = [](const wm::AudioFormat& f) {
        return std::tuple(f.tag, f.channels, f.sampleRate, f.bytesPerSecond, f.blockAlign, f.bitsPerSample,
                          f.codecData.size());
    };
    for (wm::CodecFormat& entry :
         wm::LoadCodecProvider()->AudioFormats(wanted->sampleRate, wanted->channels, IsVbr(*wanted))) {
        if (fixedFields(entry.format) != fixedFields(*wanted)) continue;
        // The rate is replaced only after the comparison, which needs the catalogue's own figure.
        // A header that gives 0 yields 1.
        if (IsVbr(*wanted)) entry.format.bytesPerSecond = std::max(averageBytesPerSecond, 1u);
        return entry;
    }
    return std::nullopt;
}

class WMMuxer final : public MuxerBase {
public:
    WMMuxer() {
        setStreamType(StreamType::ASF);
        setStreamSubType(StreamSubType::None);
    }
    ~WMMuxer() override { close(); }

    const char* name() const override { return "asf-muxer"; }
    bool isOpen() const override { return sink_.has_value(); }

    bool open(Stream* output, MuxerParams* /*params*/, Metadata* metadata) override {
        // Closing first ends a file still being written; an error from that is then cleared and
        // does not fail this `open`.
        close();
        clearError();
        if (!wm::LoadCodecProvider()) return fail(missingProviderError());
        if (!output) return fail(CodecError::NullPointer);
        if (!std::ranges::all_of(*inputs(), [](const auto& input) { return asAudio(input.get()); }))
            return fail(CodecError::NotImplemented);
        records_.assign(inputs()->size(), {});
        metadata_ = metadata;
        // The sink is what marks the muxer as open, so it is set only after the checks have
        // passed.
        sink_.emplace(output);
        return true;
    }

    bool close() override {
        clearError();
        // This has to come before the sink is reset, because `writing` asks the sink for its
        // failure.
        const bool finished = finish();
        sink_.reset();
        metadata_.reset();
        return finished;
    }

    bool push(MediaSample* sample, int32_t inputIndex) override {
        if (!requireInput(inputIndex)) return false;
        InputRecord& record = records_[inputIndex];
        // Samples are not queued: with two inputs, data on input 0 is refused until input 1 has
        // sent its header too. A header that matched no format leaves `format` empty, so another
        // may be tried.
        if (record.ended || (record.format && !writer_)) return fail(CodecError::InvalidOperation);
        if (isEmpty(sample)) return true;
        return writing([&] { return writer_ ? write(*sample, inputIndex) : configure(record, *sample); });
    }

    bool endOfStream(int32_t inputIndex) override {
        if (!requireInput(inputIndex)) return false;
        records_[inputIndex].ended = true;
        return !std::ranges::all_of(records_, &InputRecord::ended) || finish();
    }

private:
    struct InputRecord {
        std::optional<wm::CodecFormat> format;
        wm::Ticks time{};
        bool ended = false;
    };

    bool requireInput(int32_t index) {
        if (!isOpen()) return fail(CodecError::InvalidOperation);
        return report(index >= 0 && index < std::ssize(records_) ? CodecError::None : CodecError::InvalidParameter);
    }

    template <class Operation>
    bool writing(const Operation& operation) {
        // A sink failure does not throw, so it is looked up after the operation, even one that
        // returned true.
        return catchingFailures(*error(), operation) && (!sink_->failure().failed() || fail(sink_->failure()));
    }

    // Writing starts when the last input has sent its header.
    bool configure(InputRecord& record, const MediaSample& header) {
        record.format = findCodecFormat(header.bytes());
        if (!record.format) return fail(CodecError::InvalidParameter);
        wm::Profile profile{{}, kBufferWindow};
        // Streams are added in the order of the inputs, which lets `write` use the input index as
        // the stream index.
        for (const InputRecord& input : records_) {
            if (!input.format) return true;
            profile.streams.push_back(*input.format);
        }
        writer_.emplace(*sink_, profile, metadata_ ? metadataToAttributes(*metadata_) : wm::Attributes());
        return true;
    }

    // A sample without a time takes the last one's.
    bool write(const MediaSample& sample, int32_t inputIndex) {
        wm::Ticks& time = records_[inputIndex].time;
        time = toTicks(sample.startTime()).value_or(time);
        // The duration is never negative: a sample from 1.0 s to 1.5 s gets 0.5 s, and one whose
        // end is negative or before its start gets 0.
        writer_->WriteStreamSample(
            inputIndex, time, std::max(toTicks(sample.endTime()).value_or(time) - time, wm::Ticks()), sample.bytes());
        return true;
    }

    bool finish() {
        // Without a writer, as when an input has sent no header, there is nothing to end and that
        // counts as success.
        const bool finished = !writer_ || writing([&] {
            writer_->EndWriting();
            return true;
        });
        // The writer goes even if ending it failed, so a `close` after the last `endOfStream` does
        // not end it twice.
        writer_.reset();
        return finished;
    }

    std::vector<InputRecord> records_;
    RefPtr<Metadata> metadata_;
    std::optional<WmWriterStreamSink> sink_;
    std::optional<wm::AsfWriter> writer_;
};

}  // namespace

RefPtr<Muxer> createWMMuxer() {
    return makeRef<WMMuxer>();
}

}  // namespace dazud::codecs
