// The encoder of layer III: the order of its steps, and the choice of mid/side stereo.
#pragma once

#include "core/mpegaudio/encoder/layer3_analysis.h"
#include "core/mpegaudio/encoder/layer3_model.h"
#include "core/mpegaudio/encoder/layer3_rate_control.h"
#include "core/mpegaudio/encoder/layer3_stream.h"

namespace qre::mpegaudio {

// One object serves one stream: filter history, block types and thresholds carry over between
// calls, so frames must come in order.
class Layer3Encoder : public FrameEncoder {
public:
    explicit Layer3Encoder(const EncoderSetup& setup);
    // The analyses and models point to this object's `setup_`, and a copy's would still point to
    // the original.
    Layer3Encoder(const Layer3Encoder&) = delete;
    Layer3Encoder& operator=(const Layer3Encoder&) = delete;

    size_t Encode(std::span<const PcmPlane> planes, std::span<uint8_t> out) override;
    size_t Drain(std::span<uint8_t> out) override { return stream_.TakeFrame(out, true); }

private:
    void AnalyzeGranule(std::span<const PcmPlane> planes, int index);
    bool DecideMsStereo();

    // Must stay first, since the members below are constructed from it.
    Layer3Setup setup_;
    std::vector<Layer3Analysis> analyses_;
    std::vector<Layer3Model> models_;
    Layer3RateControl rateControl_;
    Layer3Stream stream_;
    Layer3Frame frame_;
    Layer3Frame midSideTrial_;
    // A bit per band, by granule; it stays 0 unless the stereo mode is Joint.
    std::array<uint64_t, 2> midSideBands_{};
};

}  // namespace qre::mpegaudio
