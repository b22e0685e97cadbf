/*
 * Offers AMD's Media Foundation transform as an encode session with plain encode and drain calls.
 * Input pictures are converted to NV12 samples and pushed to the event thread, and deliver turns
 * what pop returns into the caller's output. The result of encode tells whether the input was
 * taken; after false the caller has an output and must offer the same input again.
 */
#include "hardware/encoders.h"
#include "hardware/mft/configured_transform.h"
#include "hardware/mft/event_thread.h"

namespace dazud::codecs {
namespace {

namespace mf = gpu::mf;

PictureType toPictureType(mf::PictureType type) {
    switch (type) {
        case mf::PictureType::Idr: return PictureType::I;
        case mf::PictureType::P: return PictureType::P;
        case mf::PictureType::B: return PictureType::B;
        default: return PictureType::None;
    }
}

class AsyncMft final : public EncodeSession {
public:
    // AMD's transform delivers the two fields of a frame one by one.
    explicit AsyncMft(const EncodeJob& job)
        : frame_(job.frame),
          configured_(createEncoderTransform(job)),
          events_(*configured_.transform, configured_.interlaceMode != mf::InterlaceMode::Progressive) {}

    bool encode(const MediaSample& input, MediaSample& output) override {
        // A caller who gets no output must see the input taken. Without output, `deliver` waits for an empty queue.
        if (!events_.hasRoom() && deliver(output)) return false;
        events_.push(createInputSample(input));
        // The result is not needed: the input is taken either way, and an output is a bonus.
        deliver(output);
        return true;
    }

    bool drain(MediaSample& output) override {
        events_.endInput();
        return deliver(output);
    }

private:
    mf::Sample createInputSample(const MediaSample& input) const {
        mf::Sample sample{.bytes = std::vector<uint8_t>(frame_.packedSize()),
                          .interlaceMode = configured_.interlaceMode};
        frame_.copyToNv12(input.bytes().data(), {sample.bytes.data(), static_cast<uint32_t>(frame_.width)});
        const uint64_t time = toTimeStamp(input.startTime(), kHundredNanosecondTicks);
        // A sample without a start time keeps an empty time, which deliver turns back into
        // kNoTimeStamp.
        if (time != gpu::kNoTimeStamp) sample.time = time;
        return sample;
    }

    bool deliver(MediaSample& output) {
        // Samples without bytes are skipped, so true means that data was appended.
        auto sample = events_.pop();
        while (sample && sample->bytes.empty()) sample = events_.pop();
        if (!sample) return false;

        if (!output.buffer()->append(sample->bytes)) throw DeviceError(CodecError::OutOfMemory);
        output.setStartTime(fromTimeStamp(sample->time.value_or(gpu::kNoTimeStamp), kHundredNanosecondTicks));
        output.setPictureType(toPictureType(sample->pictureType.value_or(mf::PictureType::Other)));
        // An empty optional equals no picture type, so a sample of unknown type is not marked as a
        // key frame.
        output.setFlags(sample->pictureType == mf::PictureType::Idr ? kSampleKeyFrame : 0);
        return true;
    }

    FrameLayout frame_;
    // events_ refers to the transform in configured_ and must stay below it: it is then destroyed
    // first, and its thread has ended before the transform goes.
    ConfiguredTransform configured_;
    MftEventThread events_;
};

constexpr EncoderKind kAmdTransform = {
    .name = "h264-enc-vce-mft",
    .checkInput = requireYuv420,
    .openSession = startSession<AsyncMft>,
    .noInputInfo = {CodecError::InvalidParameter, "Input VideoStreamInfo is required"},
};

}  // namespace

RefPtr<Codec> createMftAsyncEncoder() {
    return createHardwareEncoder(kAmdTransform);
}

}  // namespace dazud::codecs
