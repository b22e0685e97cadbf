// The decorrelator (ISO/IEC 14496-3, 8.6.4.5): a reverberant version of the mono signal, ducked after transients.
#pragma once

#include "core/aac/sbr/ps/hybrid.h"

namespace qre::aac::ps {

/// Serves one band configuration.
class Decorrelator {
public:
    explicit Decorrelator(const PsBandConfig& config);

    /// Afterwards it forgets the QMF subbands from `endQmfBand` on, which SBR does not fill.
    void Process(const HybridFrame& mono, int endQmfBand, HybridFrame& out);

private:
    static constexpr int kLinks = 3;
    static constexpr int kLongDelay = 14;
    static constexpr int kLongestLink = 5;

    struct TransientDetector {
        float peak = 0;
        float peakExcess = 0;
        float power = 0;

        float Gain(float currentPower);
    };
    struct Link {
        HybridRow rotation;
        std::array<float, kMaxSubbands> feedback{};
        std::array<HybridRow, kLongestLink> delay;
        int position = 0;
    };

    void Reverberate(const HybridRow& in, HybridRow& out);
    void Duck(const HybridRow& mono, HybridRow& out);
    void Forget(int firstSubband);

    const PsBandConfig* config_;
    HybridRow inputRotation_;
    std::array<Link, kLinks> links_;
    std::array<HybridRow, kLongDelay> history_;  // The last rows of the previous frame.
    std::array<TransientDetector, kMaxBands> detectors_;
};

}  // namespace qre::aac::ps
