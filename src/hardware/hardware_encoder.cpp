/*
 * Puts the codec interface around an `EncodeSession`, with the differences between encoders taken
 * from an `EncoderKind`. `open` checks and completes the descriptions, has the kind open a session
 * and only then marks the encoder open; `process` hands that session one frame, or drains it when
 * the input is empty. Helpers report failure by throwing `DeviceError`, which `attempt` turns into
 * a recorded error and a false result.
 */
#include "hardware/hardware_encoder.h"

#include "codecs/h264_encoder_input.h"

namespace dazud::codecs {
namespace {

constexpr int32_t kDefaultBitrate = 5'000'000;

class HardwareEncoder final : public CodecBase {
public:
    explicit HardwareEncoder(const EncoderKind& kind) : kind_(kind) {}

    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override {
        // Stands outside `attempt`, which clears the error record, so a failure to close neither
        // stops the opening nor stays recorded.
        if (kind_.reopens) close();
        return attempt([&] {
            if (isOpen()) throw DeviceError(CodecError::InvalidOperation, "Already open");
            EncodeJob job{.input = acceptInput(input, params), .params = params};
            job.output = describeOutput(*job.input, output);
            job.frame = FrameLayout::of(*job.input);
            job.outputBufferSize = job.frame.packedSize();
            // The session may change `job.outputBufferSize`, so the job is read back only
            // afterwards. If opening throws, the encoder stays closed.
            session_ = kind_.openSession(job);
            // Input counts the row padding, output by default does not: 1920x1080 with a stride of
            // 2048 takes 3317760 bytes in, and 3110400 is the initial output size.
            frameSize_ = job.frame.size();
            outputBufferSize_ = job.outputBufferSize;
            setOpen(job.input, job.output);
        });
    }

    bool process(MediaSample* input, MediaSample* output) override {
        const bool succeeded = attempt([&] {
            if (!isOpen()) throw DeviceError(CodecError::NotInitialized, name());
            // Comes before the input is looked at, because draining writes to the output as well.
            prepareOutput(output);
            if (!isEmpty(input)) return encode(*input, *output);
            if (!session_->drain(*output)) throw DeviceError(CodecError::EndOfStream, name());
        });
        // For a kind that succeeds at the end of the stream, the result is true while
        // `EndOfStream` stays in the error record.
        return succeeded || (kind_.succeedsAtEndOfStream && error()->is(CodecError::EndOfStream));
    }

    bool close() override {
        // The session is moved out first, so the encoder is closed even if `session->close()`
        // throws, and the device is freed on return. Closing again finds no session and succeeds.
        const auto session = std::move(session_);
        setClosed();
        return attempt([&] {
            if (session) session->close();
        });
    }

    int32_t inputBufferSize() override { return requireOpen() ? frameSize_ : 0; }
    int32_t outputBufferSize() override { return requireOpen() ? outputBufferSize_ : 0; }
    const char* name() const override { return kind_.name; }
    const char* shortName() const override { return isH264() ? "h264-enc" : "h265-enc"; }

private:
    bool isH264() const { return kind_.codedType == StreamType::H264; }

    // Runs an operation that fails by throwing, and records its outcome.
    bool attempt(auto operation) {
        clearError();
        return guarded([&] {
            try {
                operation();
                return true;
            } catch (const DeviceError& failure) {
                fail(failure.error());
                error()->setBlock(name());
                return false;
            }
        });
    }

    RefPtr<VideoStreamInfo> acceptInput(const StreamInfo* given, const CodecParams* params) const {
        if (!asVideo(given)) throw DeviceError(kind_.noInputInfo.code, kind_.noInputInfo.hint);
        auto input = asVideo(given)->clone();
        if (isH264()) {
            // Works on the clone, so the caller's description stays unchanged, and runs before the
            // check, which then sees the defaults filled in.
            setDefaultVideoStreamInfo(*input);
            if (ErrorInfo objection; !checkH264EncoderInput(*input, params, objection)) throw DeviceError(objection);
        }
        kind_.checkInput(*input);
        return input;
    }

    RefPtr<VideoStreamInfo> describeOutput(const VideoStreamInfo& input, const StreamInfo* given) const {
        RefPtr<VideoStreamInfo> output;
        if (kind_.keepsOutputInfo) {
            output = asVideo(given) ? asVideo(given)->clone() : createVideoStreamInfo();
        } else {
            output = input.clone();
            // Without a given output description, the bitrate is 5'000'000 in CBR mode. Type and
            // subtype are set below in either case, whatever was given.
            output->setBitrate(given ? given->bitrate() : kDefaultBitrate);
            output->setBitrateMode(given ? given->bitrateMode() : BitrateMode::CBR);
        }
        output->setStreamType(kind_.codedType);
        output->setStreamSubType(isH264() ? StreamSubType::AVC_Annex_B : StreamSubType::None);
        return output;
    }

    void prepareOutput(MediaSample* output) const {
        if (!output || !output->buffer()) throw DeviceError(CodecError::NullPointer, kind_.noOutput);
        if (output->buffer()->capacity() < outputBufferSize_) {
            throw DeviceError(CodecError::InvalidParameter, kind_.outputTooSmall);
        }
        // Reset only after the checks, so an output that is refused keeps its contents.
        output->reset();
    }

    void encode(MediaSample& input, MediaSample& output) {
        const int32_t size = input.buffer()->dataSize();
        // With frames of 3110400 bytes, a buffer of 6220800 is normally accepted and its first
        // frame used; a kind that needs the exact size refuses it.
        if (size < frameSize_ || (kind_.needsExactInputSize && size != frameSize_)) {
            throw DeviceError(CodecError::InvalidParameter, kind_.wrongInputSize);
        }
        // One frame is removed, and only once the session has taken it. Otherwise the buffer stays
        // whole, and the caller can offer the same frame again.
        if (session_->encode(input, output)) input.buffer()->remove(frameSize_);
    }

    const EncoderKind& kind_;
    std::unique_ptr<EncodeSession> session_;
    // Both sizes keep their values after `close`, so the public getters ask `requireOpen` first.
    int32_t frameSize_ = 0;
    int32_t outputBufferSize_ = 0;
};

}  // namespace

RefPtr<Codec> createHardwareEncoder(const EncoderKind& kind) {
    return makeRef<HardwareEncoder>(kind);
}

void requireYuv420(const VideoStreamInfo& input) {
    if (input.colorFormat() != ColorFormat::YUV420) {
        throw DeviceError(CodecError::InvalidParameter, "Input color format must be YUV420");
    }
}

}  // namespace dazud::codecs
