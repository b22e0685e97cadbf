// Quantises the frequency content of a channel as finely as a number of bits allows.
#pragma once

#include "core/aac/encoder/analysis/psy_result.h"

namespace qre::aac::encoder {

/// A running average in which the new value counts for a tenth.
constexpr float Blend(float average, float value) {
    return 0.9F * average + 0.1F * value;
}

/// Bits are those of sections, scale factors and spectral data.
struct QuantControl {
    int bitTarget = 0;    ///< passed only if even silence needs more
    int nominalBits = 0;  ///< the channel's fair share
    bool bandWise = false;
};

struct QuantResult {
    int bitsUsed = 0;
    float margin = 0;  ///< band-wise only: the sum over the bands of width x log10(energy / noise)
};

/// The state of one channel.
class ChannelQuantizer {
public:
    /// Sets the frequency content, codebooks and scale factors of a stream whose bands are laid out.
    QuantResult QuantizeChannel(const QuantControl& control, const ChannelPsyResult& psy, AACChannelStream& stream);

    /// The margin that a bit of spectral data has bought lately.
    float MarginRate() const { return marginRate_; }
    /// What the scale factors of a frame have cost lately.
    float ScaleFactorBits() const { return scaleFactorBits_; }

private:
    struct Cost {
        int spectrum = 0;  // With the sections.
        int scaleFactors = 0;

        int Total() const { return spectrum + scaleFactors; }
    };

    void ShapeNoise(int nominalBits, const ChannelPsyResult& psy, const AACChannelStream& stream);
    Cost SearchGlobalGain(const QuantControl& control, const Frame& lines, AACChannelStream& stream);
    Cost TryGain(int gain, bool bandWise, const Frame& lines, AACChannelStream& stream);
    void FillSilentBands(const PerBand<int>& largest, const AACChannelStream& stream);
    float MeasureMargin(const ChannelPsyResult& psy, const AACChannelStream& stream) const;

    int lastGain_ = 0;
    int gainStep_ = 2;
    float marginRate_ = 0.35F;
    float scaleFactorBits_ = 100;

    // Of the present frame. The powers are scaled so that one common gain gives each band its own.
    Frame powers_{};
    PerBand<float> largestPowers_{};
    PerBand<int> stepsBelowCommonGain_{};
};

}  // namespace qre::aac::encoder
