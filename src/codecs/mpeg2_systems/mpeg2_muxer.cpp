#include "core/containers/mpeg2/mux/mpeg2_muxer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/containers/core_tracks.h"
#include "codecs/containers/qre_data_writer_adapter.h"
#include "codecs/core/core_types.h"
#include "codecs/mpeg2_systems/mpeg2_systems.h"
#include "codecs/muxer.h"
#include "foundation/streams/file_stream.h"

namespace dazud::codecs {
namespace {

class Mpeg2Muxer final : public MuxerBase {
public:
    ~Mpeg2Muxer() override { close(); }

    const char* name() const override { return "mpeg2-systems-muxer"; }
    bool isOpen() const override { return core_ != nullptr; }
    bool open(Stream* output, MuxerParams* params, Metadata* metadata) override;
    bool close() override;
    bool push(MediaSample* sample, int32_t inputIndex) override;
    bool endOfStream(int32_t inputIndex) override;

private:
    bool initMuxer();
    bool describeInputs(qre::MPEG2MuxerParams& params);
    bool put(MediaBuffer& buffer, size_t size, double start, double end, int32_t inputIndex);
    bool pushPcm(MediaSample& sample, int32_t inputIndex);
    bool flushStream() { return stream_->flush() || fail(errorFromStream(CodecError::StreamWrite, stream_.get())); }
    // A failure to write is the stream's own, such as the system's "No space left on device" with the file's name.
    bool settle(qre::Status status) {
        if (qre::Failed(status) && writer_ && writer_->failure().failed()) return fail(writer_->failure());
        if (qre::Failed(status) && core_ && !core_->Refusal().empty()) {
            return setStatus(status) || fail(CodecError{error()->code()}, core_->Refusal());
        }
        return setStatus(status);
    }

    RefPtr<Stream> stream_;
    std::optional<QreDataWriterAdapter> writer_;
    std::unique_ptr<qre::MPEG2Muxer> core_;
    std::vector<int> pcmByteRates_;  // For each input; 0 if it is not PCM.
    // For each input, in seconds: an encoder's priming, which a decoder gives before the first sample coded.
    std::vector<double> primings_;
    double timeOffset_ = 0;
    size_t pcmPieceSize_ = 0;
};

bool Mpeg2Muxer::open(Stream* output, MuxerParams* /*params*/, Metadata* /*metadata*/) {
    close();
    clearError();
    if (!output) return fail(CodecError::InvalidParameter);

    stream_ = output;
    writer_.emplace(*output);
    return guarded([this] { return initMuxer(); });
}

bool Mpeg2Muxer::initMuxer() {
    qre::MPEG2MuxerParams params;
    params.systemStreamType = containerTypeToCore({streamType(), streamSubType()});
    params.dataWriter = &*writer_;
    timeOffset_ = params.systemClockDelay;
    if (params.systemStreamType == qre::SystemStreamType::Mpeg1System) {
        // Video CD 2.0: an MPEG-1 system stream of one pack in each Mode 2 Form 2 sector, 75 sectors a second.
        constexpr uint16_t kVideoCdSectorSize = 2324;
        constexpr uint32_t kVideoCdSectorRate = 75;
        params.packSize = kVideoCdSectorSize;
        params.packRate = kVideoCdSectorRate;
        // A player's scan points are the sectors in which an I picture begins, and their times those of the packets:
        // each I picture begins a packet of its own, so that the packet's time is the picture's.
        params.frameTypeMask = qre::MPEG2MuxerSampleInfo::kIntra;
    }
    pcmPieceSize_ = params.packSize / 2;

    auto core = std::make_unique<qre::MPEG2Muxer>();
    if (!describeInputs(params)) return false;
    if (const qre::Status status = core->Init(&params); !settle(status)) {
        if (!core->Refusal().empty()) fail(CodecError{error()->code()}, core->Refusal());
        return false;
    }
    core_ = std::move(core);
    return true;
}

bool Mpeg2Muxer::describeInputs(qre::MPEG2MuxerParams& params) {
    auto tracks = muxerTracksToCore(*inputs());
    if (!tracks) return fail(CodecError::InvalidParameter);

    params.tracks = std::move(*tracks);
    // Streams of constant rates make a transport stream of a constant rate.
    params.constantRate = std::ranges::all_of(
        *inputs(), [](const auto& input) { return input && input->bitrateMode() == BitrateMode::CBR; });
    pcmByteRates_.assign(params.tracks.size(), 0);
    primings_.assign(params.tracks.size(), 0);
    for (int32_t index = 0; index < std::ssize(params.tracks); ++index) {
        auto* audio = std::get_if<qre::AudioStreamInfo>(&params.tracks[index].info);
        // ISO/IEC 13818-1, 2.4.3.7: a PTS is the time of the first access unit's decoded output, priming and all.
        if (audio && audio->encoderDelay > 0 && audio->sampleFrequency > 0) {
            primings_[index] = static_cast<double>(audio->encoderDelay) / audio->sampleFrequency;
        }
        if (!audio || audio->streamType != qre::AudioStreamType::Lpcm) continue;

        // The core takes signed little-endian integers.
        const double bitRate = static_cast<double>(audio->bitsPerSample) * audio->sampleFrequency * audio->channels;
        if (asAudio(inputs()->at(index))->pcmFlags() != 0 || bitRate < 0 || bitRate > INT32_MAX) {
            return fail(CodecError::Unsupported);
        }
        if (audio->bitrate <= 0) audio->bitrate = static_cast<int>(bitRate);
        pcmByteRates_[index] = audio->bitrate / 8;
    }
    return true;
}

bool Mpeg2Muxer::close() {
    clearError();
    const bool finished = !core_ || guarded([this] { return settle(core_->Close()) && flushStream(); });
    core_.reset();
    writer_.reset();
    stream_.reset();
    return finished;
}

bool Mpeg2Muxer::push(MediaSample* sample, int32_t inputIndex) {
    if (!requireOpen()) return false;
    if (!sample || !sample->buffer() || inputIndex < 0 || inputIndex >= std::ssize(pcmByteRates_)) {
        return fail(CodecError::InvalidParameter);
    }
    return guarded([&] {
        if (pcmByteRates_[inputIndex] > 0) return pushPcm(*sample, inputIndex);
        return put(*sample->buffer(), sample->bytes().size(), sample->startTime(), sample->endTime(), inputIndex);
    });
}

/// Hands the first `size` bytes of `buffer` to the core, and removes them if it takes them.
bool Mpeg2Muxer::put(MediaBuffer& buffer, size_t size, double start, double end, int32_t inputIndex) {
    qre::MediaData data(buffer.bytes().first(size));
    const double offset = timeOffset_ - primings_[inputIndex];
    data.SetTime(start + offset, end >= 0 ? end + offset : end);
    const qre::Status status = core_->PutData(&data, inputIndex);
    if (status == qre::Status::InvalidParameter && !(start + offset >= 0)) {
        // ISO/IEC 13818-1, 2.4.3.7: each stream's first access unit carries a presentation time.
        const auto& info = inputs()->at(inputIndex);
        const bool video = info && info->mediaType() == MediaType::Video;
        return fail(CodecError::InvalidParameter,
                    "Stream #" + std::to_string(inputIndex) + " begins with " + (video ? "a picture" : "a sample") +
                        " without a time, and an MPEG program or transport stream needs the time of each stream's "
                        "first sample: give the samples their start times.");
    }
    if (!settle(status)) return false;

    buffer.remove(static_cast<int32_t>(size));
    return true;
}

/// PCM goes in as small pieces with a time each, so that every packet can have one.
bool Mpeg2Muxer::pushPcm(MediaSample& sample, int32_t inputIndex) {
    const double start = sample.startTime();
    for (size_t taken = 0; !isEmpty(&sample); taken += pcmPieceSize_) {
        const double time = start == kNoTime ? start : start + static_cast<double>(taken) / pcmByteRates_[inputIndex];
        if (!put(*sample.buffer(), std::min(sample.bytes().size(), pcmPieceSize_), time, kNoTime, inputIndex)) {
            sample.setStartTime(time);  // What is left can be pushed again.
            return false;
        }
    }
    return true;
}

bool Mpeg2Muxer::endOfStream(int32_t inputIndex) {
    return requireOpen() && guarded([&] { return settle(core_->PutEndOfStream(inputIndex)) && flushStream(); });
}

}  // namespace

RefPtr<Muxer> createMpeg2Muxer() {
    return makeRef<Mpeg2Muxer>();
}

}  // namespace dazud::codecs
