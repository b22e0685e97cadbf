// The component that turns one linear PCM stream into another: sample format, channel layout and rate in one pass.
#pragma once

#include <optional>
#include <vector>

#include "audio/convert/audio_converter.h"
#include "codecs/codec.h"

namespace dazud::codecs {

/// One `process` takes at most `inputBufferSize` bytes. The output's times count the delivered frames from the first
/// input time; only an input that starts later than the frames before it reach, by more than `kSoundGapTolerance`,
/// moves them on by the gap, which stays in the output's times.
class PcmConverter final : public CodecBase {
public:
    bool open(StreamInfo* input, StreamInfo* output, CodecParams* params) override;
    bool process(MediaSample* input, MediaSample* output) override;
    bool close() override;

    int32_t outputBufferSize() override;
    int32_t inputBufferSize() override;
    const char* name() const override { return "lpcm"; }
    const char* shortName() const override { return "pcm"; }

    /// Discards the input that is still held and starts the output's time line again.
    bool flush();

private:
    struct Side {
        size_t frameBytes = 0;
        double sampleRate = 0;
    };

    void consume(MediaSample& input, size_t bytes);
    void deliver(MediaSample& output, size_t frames);

    AudioConverter converter_;
    Side input_;
    Side output_;
    std::vector<uint8_t> partialFrame_;  // the start of a frame that the next input completes
    std::optional<double> firstStartTime_;
    std::optional<double> nextInputTime_;  // where the input taken so far ends
    double gaps_ = 0;                      // in the input's times, since the first
    uint64_t outputFramesTotal_ = 0;
};

RefPtr<Codec> createPcmConverter();

}  // namespace dazud::codecs
