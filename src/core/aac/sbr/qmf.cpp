/*
 * Turns PCM into rows of complex QMF subband samples and back, with 64 bands or, at half the rate,
 * 32. Analysis windows and folds each slot's samples into the inputs of a cosine and a sine
 * transform, runs both as DCT-IVs and rotates each subband by the angles in `Modulation`;
 * synthesis rotates first, then transforms, unfolds and windows. `QmfAnalysis` and `QmfSynthesis`
 * carry the tail of one call into the next, so a stream needs its own object and its frames in
 * order, whereas `AnalyzeFullRate` keeps no samples.
 */
#include "core/aac/sbr/qmf.h"

#include <algorithm>

#include "core/syntax/aac/sbr_tables.h"

namespace qre::aac::sbr {
namespace {

// The window is summed in this many stretches.
constexpr int kStretches = 5;

// A DST-IV is a DCT-IV with one side reversed and every second value of the other negated.
constexpr auto kAlternating = [] {
    std::array<float, kSubbands> signs{};
    for (int k = 0; k < kSubbands; ++k) signs[k] = k % 2 == 0 ? 1 : -1;
    return signs;
}();

void TakeWindow(int bands, float* window) {
    for (int n = 0; n < 2 * kStretches * bands; ++n) window[n] = kSbrQmfWindow[n * kSubbands / bands];
}

Modulation SynthesisModulation(bool lowPower, int bands) {
    if (lowPower) return {bands, 1.0 / 32, static_cast<double>(bands)};
    return {bands, 1.0 / 64, 255.0 * bands / kSubbands};
}

template <int kBands>
void AnalyzeSlots(const float* newestFirst, const float* window, const Modulation& modulation, int cutoff, Row* rows) {
    // For each slot, the input of the cosine transform and that of the sine transform.
    alignas(platform::kCacheLineSize) float halves[kSlots][2][kBands];
    for (int slot = 0; slot < kSlots; ++slot) {
        // The buffer runs backwards in time, so slot 0 starts deepest in it and each later slot
        // `kBands` nearer the front.
        const float* input = &newestFirst[(kSlots - 1 - slot) * kBands];
        float sums[2 * kBands];
        for (int n = 0; n < 2 * kBands; ++n) {
            float sum = input[n] * window[n];
            for (int j = 1; j < kStretches; ++j) sum += input[n + 2 * kBands * j] * window[n + 2 * kBands * j];
            sums[n] = sum;
        }
        for (int n = 0; n < kBands; ++n) {
            // Over the second half of `sums` the cosine repeats with its sign changed and the sine
            // with its sign kept, so 2 `kBands` values fold into `kBands`. The sine's input is
            // also reversed, as `kAlternating` requires.
            halves[slot][0][n] = sums[n] - sums[2 * kBands - 1 - n];
            halves[slot][1][n] = sums[kBands - 1 - n] + sums[kBands + n];
        }
    }
    modulation.dct.Transform(&halves[0][0][0], &halves[0][0][0], 2 * kSlots);

    // The turns from `cutoff` on stay 0, which clears those subbands without a branch in the loop.
    ComplexRow<kBands> turns;
    std::copy_n(modulation.turns.data(), cutoff, turns.re.data());
    std::copy_n(&modulation.turns[kBands], cutoff, turns.im.data());
    for (int slot = 0; slot < kSlots; ++slot) {
        for (int k = 0; k < kBands; ++k) {
            const float re = halves[slot][0][k];
            const float im = halves[slot][1][k] * kAlternating[k];
            rows[slot].re[k] = re * turns.re[k] - im * turns.im[k];
            rows[slot].im[k] = re * turns.im[k] + im * turns.re[k];
        }
    }
}

}  // namespace

// A DCT-IV has 2n + 1 where the bank has 2n - `offset`, so subband k must turn by (k + 1/2)(1 +
// `offset`) / (4 `bands`) of a circle. For 64 bands and 255 that is k + 1/2 circles, a plain
// change of sign.
Modulation::Modulation(int bands, double factor, double offset)
    : bands(bands),
      dct(bands, factor),
      turns(primitives::MakeRotations(bands, 1, [=](double k) { return (k + 0.5) * (1 + offset) / (4 * bands); })) {}

QmfAnalysis::QmfAnalysis(bool lowPower) : lowPower_(lowPower), modulation_(kCoreSubbands, 2, lowPower ? 96 : 0.5) {
    TakeWindow(kCoreSubbands, window_.data());
}

void QmfAnalysis::Analyze(const float* samples, int cutoff, Row* rows) {
    // The newest samples of the last frame must move behind the new ones before the next line
    // overwrites them.
    std::copy_n(newestFirst_.data(), kTaps - kCoreSubbands, &newestFirst_[kFrame]);
    std::reverse_copy(samples, samples + kFrame, newestFirst_.data());
    AnalyzeSlots<kCoreSubbands>(newestFirst_.data(), window_.data(), modulation_, cutoff, rows);
    if (!lowPower_) return;
    for (Row& row : std::span(rows, kSlots)) row.im.fill(0);
}

void AnalyzeFullRate(const float* samples, Row* rows) {
    static const Modulation kModulation(kSubbands, -1, 255);
    std::array<float, (kSlots - 1) * kSubbands + kSbrQmfWindow.size()> newestFirst;
    std::reverse_copy(samples, samples + newestFirst.size(), newestFirst.begin());
    AnalyzeSlots<kSubbands>(newestFirst.data(), kSbrQmfWindow.data(), kModulation, kSubbands, rows);
}

QmfSynthesis::QmfSynthesis(bool lowPower, bool downSampled)
    : modulation_(SynthesisModulation(lowPower, downSampled ? kCoreSubbands : kSubbands)) {
    TakeWindow(modulation_.bands, window_.data());
}

void QmfSynthesis::Synthesize(const Row* rows, float* samples) {
    if (modulation_.bands == kSubbands) return Run<kSubbands>(rows, samples);
    Run<kCoreSubbands>(rows, samples);
}

template <int kBands>
void QmfSynthesis::Run(const Row* rows, float* __restrict samples) {
    constexpr int kWidth = 2 * kBands;
    // The standard's vector v, slot by slot, the oldest first.
    alignas(platform::kCacheLineSize) float slots[(kHistorySlots + kSlots) * kWidth];
    float* const current = slots + kHistorySlots * kWidth;
    std::copy_n(history_.data(), kHistorySlots * kWidth, slots);

    const float* turnRe = modulation_.turns.data();
    const float* turnIm = turnRe + kBands;
    for (int slot = 0; slot < kSlots; ++slot) {
        const Row& row = rows[slot];
        float* halves = current + slot * kWidth;
        for (int k = 0; k < kBands; ++k) {
            halves[k] = row.re[k] * turnRe[k] - row.im[k] * turnIm[k];
            halves[kBands + k] = (row.re[k] * turnIm[k] + row.im[k] * turnRe[k]) * kAlternating[k];
        }
    }
    modulation_.dct.Transform(current, current, 2 * kSlots);

    for (int slot = 0; slot < kSlots; ++slot, samples += kBands) {
        float* v = current + slot * kWidth;
        for (int n = 0; n < kBands; ++n) {
            // The unfolding is done in place, so both values are read before either is written.
            const float cosine = v[n];
            const float sine = v[kWidth - 1 - n];
            v[n] = cosine - sine;
            v[kWidth - 1 - n] = -cosine - sine;
        }
        for (int m = 0; m < kBands; ++m) {
            float sum = 0;
            for (int j = 0; j < kStretches; ++j) {
                // Stretch j takes the lower half of the slot 2j back and, through the negative
                // index, the upper half of the slot 2j + 1 back. For j = 4 that is the ninth,
                // hence `kHistorySlots`.
                const float* older = v - 2 * j * kWidth;
                sum += older[m] * window_[j * kWidth + m] + older[m - kBands] * window_[j * kWidth + kBands + m];
            }
            samples[m] = sum;
        }
    }
    std::copy_n(slots + kSlots * kWidth, kHistorySlots * kWidth, history_.data());
}

}  // namespace qre::aac::sbr
