// The component that turns one linear PCM stream into another: sample format, channel layout and rate in one pass.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "audio/convert/audio_converter.h"
#include "codecs/codec.h"

namespace dazud::codecs {

/// One `process` takes at most `inputBufferSize` bytes. Each input's time goes to the frames made from it, and the
/// frames after it count on from there: an output sample never spans an input whose time departs from the line of
/// those before it, so that the output keeps every gap, overlap and stray stamp of the input's times for an encoder's
/// time line to judge. Inputs without times count from 0.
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

    // An input's time, by the byte of the input taken so far at which it starts.
    struct Anchor {
        uint64_t offset = 0;
        double time = 0;
    };

    void consume(MediaSample& input, size_t bytes);
    void deliver(MediaSample& output, const uint8_t* frames, size_t count);
    bool deliverPending(MediaSample& output);
    size_t framesBeforeNextAnchor(uint64_t firstFrame);
    double timeOfOutputFrame(uint64_t frame) const;

    AudioConverter converter_;
    Side input_;
    Side output_;
    std::vector<uint8_t> partialFrame_;  // the start of a frame that the next input completes
    std::optional<double> firstStartTime_;
    std::deque<Anchor> anchors_;
    uint64_t inputBytesTotal_ = 0;
    uint64_t outputFramesTotal_ = 0;
    std::vector<uint8_t> pending_;  // output that lies behind the next anchor, for the next call
    size_t pendingOffset_ = 0;
};

RefPtr<Codec> createPcmConverter();

}  // namespace dazud::codecs
