// Decides how many bits each layer III granule may spend, and how much noise each of its bands may have for that.
#pragma once

#include "core/mpegaudio/encoder/layer3_quantizer.h"

namespace qre::mpegaudio {

class Layer3RateControl {
public:
    explicit Layer3RateControl(const Layer3Setup& setup);

    void StartFrame(int mainDataBegin);

    /// Quantises the one or two channels of a granule. Bit n of `midSideBands` says that band n gains from mid/side.
    void EncodeGranule(std::span<GranuleWork> channels, bool midSide, uint64_t midSideBands);

private:
    struct Budget {
        BitLimits bits;
        float entropy = 0;
    };

    Budget PlanGranule(std::span<const GranuleWork> channels);
    void TrackEntropy(float entropy);
    int LeastBits(const GranuleWork& channel) const;

    const Layer3Setup* setup_;
    int meanBits_;
    int carriedBits_ = 0;
    int reservoirBits_ = 0;
    // The range in which the perceptual entropy has lately been.
    float lowEntropy_;
    float highEntropy_;
    float entropyPerBit_ = 0.5F;
};

}  // namespace qre::mpegaudio
