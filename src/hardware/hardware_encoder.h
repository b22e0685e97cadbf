// The shell of every hardware encoder: descriptions, checks of the arguments and the error record, around a session
// that does the work on a device.
#pragma once

#include "codecs/codec.h"
#include "codecs/params/video_params.h"
#include "hardware/frame.h"

namespace dazud::codecs {

/// Values of `H264EncoderParams::rateControlMethod`.
inline constexpr int32_t kBitrateMethod = 2;
inline constexpr int32_t kConstantQpMethod = 3;

/// One stream on one device. Every operation may throw `DeviceError`; destruction frees the device.
class EncodeSession : public gpu::Object {
public:
    /// Takes the whole frame at the front of `input`; `output` is empty and may stay so. False when the frame must be
    /// offered again.
    virtual bool encode(const MediaSample& input, MediaSample& output) = 0;
    /// Delivers an access unit that was held back. False when there are no more.
    virtual bool drain(MediaSample& output) = 0;
    /// Frees the device, for a session that can tell when this fails.
    virtual void close() {}
};

/// What a session is opened for.
struct EncodeJob {
    RefPtr<VideoStreamInfo> input;
    RefPtr<VideoStreamInfo> output;
    FrameLayout frame;
    const CodecParams* params = nullptr;  ///< Valid only while opening.
    int32_t outputBufferSize = 0;         ///< That of an uncompressed frame, unless the session changes it.

    const H264EncoderParams* h264Params() const { return dynamic_cast<const H264EncoderParams*>(params); }
};

/// All in which the encoders differ.
struct EncoderKind {
    struct Refusal {
        CodecError code;
        const char* hint;
    };

    const char* name;
    StreamType codedType = StreamType::H264;
    /// Throws for pictures that the encoder does not take.
    void (*checkInput)(const VideoStreamInfo& input);
    std::unique_ptr<EncodeSession> (*openSession)(EncodeJob& job);

    Refusal noInputInfo = {CodecError::NullPointer, "Input StreamInfo is null"};
    const char* noOutput = "Output MediaSample is null";
    const char* outputTooSmall = "Output MediaBuffer too small";
    const char* wrongInputSize = "Input buffer holds less than one video frame";

    bool reopens = false;              ///< `open` closes an open encoder rather than fail.
    bool keepsOutputInfo = false;      ///< The output's description is the one given, not one made from the input's.
    bool needsExactInputSize = false;  ///< A buffer of several frames is refused.
    bool succeedsAtEndOfStream = false;
};

/// A closed encoder. `kind` must outlive it.
RefPtr<Codec> createHardwareEncoder(const EncoderKind& kind);

/// An `EncoderKind::openSession` for a session whose constructor opens it.
template <class Session>
std::unique_ptr<EncodeSession> startSession(EncodeJob& job) {
    return std::make_unique<Session>(job);
}

/// An `EncoderKind::checkInput` that takes YUV420 only.
void requireYuv420(const VideoStreamInfo& input);

}  // namespace dazud::codecs
