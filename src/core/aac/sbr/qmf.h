// The QMF banks (ISO/IEC 14496-3, 4.6.18.4 and, for low power, 4.6.18.8.2).
#pragma once

#include <array>
#include <span>

#include "core/aac/sbr/frequency_tables.h"
#include "core/aac/sbr/grid.h"
#include "primitives/audio/mdct.h"

namespace qre::aac::sbr {

/// All subbands at one instant. The real-valued banks leave the imaginary parts 0.
template <int kWidth>
struct alignas(platform::kCacheLineSize) ComplexRow {
    std::array<float, kWidth> re{};
    std::array<float, kWidth> im{};
};

using Row = ComplexRow<kSubbands>;

/// Every bank's modulation is that of a DCT-IV and a DST-IV, turned by an angle that depends on the subband.
struct Modulation {
    /// The bank multiplies by `factor` x exp(i pi (k + 1/2) (2n - `offset`) / (2 `bands`)).
    Modulation(int bands, double factor, double offset);

    int bands;
    primitives::Dct4 dct;
    platform::AlignedVector<float> turns;
};

class QmfAnalysis {
public:
    explicit QmfAnalysis(bool lowPower);

    /// Splits a frame of core samples into the 32 lower subbands of `kSlots` rows, and clears those from `cutoff` on.
    void Analyze(const float* samples, int cutoff, Row* rows);

private:
    static constexpr int kTaps = 10 * kCoreSubbands;
    static constexpr int kFrame = kSlots * kCoreSubbands;

    bool lowPower_;
    Modulation modulation_;
    std::array<float, kTaps> window_{};
    std::array<float, kFrame + kTaps - kCoreSubbands> newestFirst_{};
};

/// The encoder's bank, with all 64 subbands. Row l of `kSlots` is made from the 640 samples from 64 l on.
void AnalyzeFullRate(const float* samples, Row* rows);

class QmfSynthesis {
public:
    /// A down-sampling bank takes only the lower half of the subbands, and so stays at the core's rate.
    QmfSynthesis(bool lowPower, bool downSampled);

    /// Joins `kSlots` rows into 64 samples each, or 32 when down-sampling.
    void Synthesize(const Row* rows, float* samples);

private:
    static constexpr int kHistorySlots = 9;

    template <int kBands>
    void Run(const Row* rows, float* samples);

    Modulation modulation_;
    std::array<float, 10 * kSubbands> window_{};
    std::array<float, kHistorySlots * 2 * kSubbands> history_{};
};

}  // namespace qre::aac::sbr
