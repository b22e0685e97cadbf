// Turns one of the core's audio decoders or encoders into a `Codec`.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "codecs/codec.h"
#include "codecs/sound_time_line.h"
#include "core/base/audio_codec.h"

namespace dazud::codecs {

/// Collects input into the frames that the core wants, pushes out an encoder's delay with silence, puts the output on
/// the input's time line and keeps the output's description current. A decoder's output takes the time of each input
/// whose time departs from where the output before it reaches; an encoder places its PCM by `SoundTimeLine`. A
/// wrapper names itself, makes its core and fills the core's parameters.
class QreAudioCodec : public CodecBase {
public:
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;
    int32_t inputBufferSize() override { return requireOpen() ? inputFrameSize_ : 0; }
    int32_t outputBufferSize() override { return requireOpen() ? outputFrameSize_ : 0; }

protected:
    /// The codec turns `inputType` into `outputType`, one of which is LPCM; `open` refuses any other pair.
    QreAudioCodec(StreamType inputType, StreamType outputType) : inputType_(inputType), outputType_(outputType) {}

    virtual std::unique_ptr<qre::AudioCodec> createCore() const = 0;
    /// The core's parameters, or null after `fail`. With the input type `AacMp4` the core gets each sample as it comes,
    /// times included; with any other it gets its suggested input size at a time, and counts the time from 0.
    virtual std::unique_ptr<qre::AudioCodecParams> configureParams(const AudioStreamInfo& input,
                                                                   const AudioStreamInfo& output,
                                                                   CodecParams* params) = 0;

    /// The frames of silence that an encoder gets after the last input.
    virtual int32_t flushFrameCount() const { return 0; }
    /// Whether the core is then called without input until it has nothing more.
    virtual bool drainsWithNullInput() const { return false; }
    /// Whether a decoder's core that refuses a frame as `InvalidStream`, giving silence of the frame's length in its
    /// place, can go on with the frames after it. The refusal then only explains a stream of which no frame decodes.
    virtual bool concealsDamagedFrames() const { return false; }
    /// Adds to the output's description what the core's report cannot say, each time it has been taken over.
    virtual void refineOutputInfo(AudioStreamInfo& /*output*/, const qre::AudioCodecParams& /*report*/) const {}

    /// For a decoder's `configureParams`: a copy of the configuration in `params`, if they are `AudioDecoderParams`,
    /// becomes the core's initial data. False, after `fail`, when they hold none.
    [[nodiscard]] bool passDecoderConfig(CodecParams* params, qre::AudioCodecParams& core);
    /// For an encoder's `configureParams`: the PCM format, and the bit rate or else 128 kbit/s. False, after `fail`,
    /// for an input without channels.
    [[nodiscard]] bool describeEncoderStreams(const AudioStreamInfo& input, const AudioStreamInfo& output,
                                              qre::AudioCodecParams& core);

    /// Valid while open.
    qre::AudioCodec& core() const { return *core_; }
    const AudioStreamInfo& outputInfo() const { return *outputInfo_; }

private:
    bool openCore(const AudioStreamInfo& input, const AudioStreamInfo& output, CodecParams* params);
    qre::Status codeStagedFrame(MediaSample* input, MediaSample& output);
    qre::Status drainStaging(MediaSample& output);
    qre::Status codeFrame(MediaSample* input, MediaSample& output, bool endsStream = false);
    void stage(MediaSample& input);
    void stagePcm(MediaSample* input);
    void stageSilence();
    double timeOfNextFrame();
    bool refreshOutputInfo();
    bool endedWithoutSound(bool draining, qre::Status status, const MediaSample& output);

    StreamType inputType_;
    StreamType outputType_;
    RefPtr<MediaBuffer> configBytes_;
    qre::MediaData config_;
    std::unique_ptr<qre::AudioCodec> core_;
    RefPtr<AudioStreamInfo> outputInfo_;
    int32_t inputFrameSize_ = 0;
    int32_t outputFrameSize_ = 0;

    RefPtr<MediaSample> staging_;  ///< Null when the core takes samples as they come.
    double timeBase_ = kNoTime;    ///< The start of the first input.
    bool timed_ = false;           ///< The first input had a time; only then are gaps looked for.
    int32_t silentFramesFed_ = 0;

    // A decoder that ends a stream it was given without a sample of sound found no frame in it that it could decode.
    bool fed_ = false;
    bool delivered_ = false;   ///< Sound that was decoded, not concealed.
    std::string lastRefusal_;  ///< Why the core last passed over or refused a frame.

    // A decoder's input times, from `timeBase_`, by the offset of the first byte that each applies to.
    struct InputTime {
        uint64_t offset = 0;
        double time = 0;
    };
    std::deque<InputTime> inputTimes_;
    uint64_t bytesStaged_ = 0;
    uint64_t bytesConsumed_ = 0;
    double decodedEnd_ = 0;  ///< Of a decoder's last output, from `timeBase_`.

    // An encoder's PCM.
    int32_t pcmFrameBytes_ = 0;
    SoundTimeLine timeline_;
};

/// The cores' number, 1 to 3, for a `KstStereoMode`; their default for any other value, or unless there are two
/// channels.
int32_t coreStereoMode(int32_t stereoMode, int32_t channels);

}  // namespace dazud::codecs
