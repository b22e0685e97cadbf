/*
 * Turns the spectrum of an SSR channel into samples through four bands that are processed
 * separately and joined at the end. For each band, Synthesize runs the inverse transform, undoes
 * the gain curve, overlaps the result with the block before and advances the band's state;
 * JoinBands then needs the signals of all four. A band keeps its last set of gain changes, because
 * they also shape the first half of the next block. Decoding the changes and synthesis must use
 * the same window sequence, which fixes how many sets there are and what they cover.
 */
#include "core/aac/decoder/tools/gain_control.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qre::aac {
namespace {

// Level 4 leaves the signal as it is; each level above it halves the signal, and each below
// doubles it.
constexpr int kUnityLevel = 4;
// Samples over which a gain changes, and the unit of its location.
constexpr int kRampLength = 8;
// With 256 samples in a band, this is 32 and kFlatLength is 112.
constexpr int kShortLength = kPqfBandLength / kShortWindows;
// The flat part of a start or stop window.
constexpr int kFlatLength = (kPqfBandLength - kShortLength) / 2;

// The samples that each set of gain changes of a frame covers; the width of aloccode follows from it.
std::span<const int> FragmentLengths(WindowSequence sequence) {
    static constexpr int kLong[] = {kPqfBandLength};
    static constexpr int kStart[] = {kFlatLength, kShortLength};
    static constexpr int kStop[] = {kFlatLength, kPqfBandLength};
    static constexpr int kShort[] = {kShortLength, kShortLength, kShortLength, kShortLength,
                                     kShortLength, kShortLength, kShortLength, kShortLength};
    static constexpr std::span<const int> kBySequence[] = {kLong, kStart, kShort, kStop};
    return kBySequence[static_cast<int>(sequence)];
}

// Undoes the encoder's gain curve over `fragment`, whose later part has been scaled by `gain` already. Returns the gain
// at its start, which carries over to everything earlier in the block.
float Compensate(const GainChanges& changes, float gain, std::span<float> fragment) {
    const auto scale = [&](int n, float level) { fragment[n] *= gain * std::exp2(kUnityLevel - level); };
    int end = static_cast<int>(fragment.size());
    // Walks from the last change back to the start. After the last change the level is unity;
    // before the first it is that change's level. With one change of level 6 at location 2,
    // samples 0 to 15 are scaled by 0.25, samples 16 to 23 ramp towards 1, and the rest get `gain`
    // alone.
    for (int i = changes.count; i >= 0; --i) {
        const int start = i > 0 ? changes.changes[i - 1].location * kRampLength : 0;
        // Drops a change beyond the fragment or not before a later one: in 112 samples, locations
        // 14 and 15 would start at 112 and 120.
        if (start >= end) continue;
        const float to = i < changes.count ? changes.changes[i].level : kUnityLevel;
        const float from = i > 0 ? static_cast<float>(changes.changes[i - 1].level) : to;
        // The ramp is linear in the exponent, and fits because starts and fragment lengths are
        // multiples of 8.
        for (int n = 0; n < kRampLength; ++n)
            scale(start + n, from + (to - from) * static_cast<float>(n) / kRampLength);
        for (int n = start + kRampLength; n < end; ++n) scale(n, to);
        end = start;
    }
    return changes.count > 0 ? gain * std::exp2(static_cast<float>(kUnityLevel - changes.changes[0].level)) : gain;
}

// The lines of one band, window after window. The filter bank leaves its odd bands mirrored in frequency.
std::array<float, kPqfBandLength> BandLines(const Frame& spectrum, int band, int windows) {
    std::array<float, kPqfBandLength> lines{};
    const int width = kPqfBandLength / windows;
    for (int window = 0; window < windows; ++window) {
        float* target = &lines[window * width];
        std::copy_n(&spectrum[(window * kPqfBands + band) * width], width, target);
        if (band % 2 != 0) std::reverse(target, target + width);
    }
    return lines;
}

using PqfFilters = std::array<std::array<float, kPqfTaps>, kPqfBands>;

PqfFilters MakeSynthesisFilters() {
    PqfFilters filters{};
    for (int band = 0; band < kPqfBands; ++band) {
        for (int n = 0; n < kPqfTaps; ++n) {
            const double modulation = std::cos((2 * band + 1) * (2 * n - 3) * std::numbers::pi / 16);
            filters[band][n] = static_cast<float>(kPqfPrototype[std::min(n, kPqfTaps - 1 - n)] * modulation);
        }
    }
    return filters;
}

}  // namespace

void DecodeGainControlData(BitReader& bits, WindowSequence sequence, GainControlData& data) {
    const std::span<const int> lengths = FragmentLengths(sequence);
    data.maxBand = bits.Read(2);
    // Bands above maxBand keep what they held, so Synthesize must not use them.
    for (int band = 1; band <= data.maxBand; ++band) {
        for (size_t window = 0; window < lengths.size(); ++window) {
            // 256 samples need 5 bits, 112 need 4 and 32 need 2.
            const int locationBits = std::bit_width(static_cast<unsigned>(lengths[window] / kRampLength - 1));
            GainChanges& changes = data.bands[band][window];
            changes.count = static_cast<uint8_t>(bits.Read(3));
            for (auto& change : std::span(changes.changes).first(changes.count)) {
                change.level = static_cast<uint8_t>(bits.Read(4));
                change.location = static_cast<uint8_t>(bits.Read(locationBits));
            }
        }
    }
}

void SsrFilterBank::PqfBand::AddLongBlock(const Block& block, WindowSequence sequence, const WindowChanges& changes) {
    const std::span<const int> lengths = FragmentLengths(sequence);
    Block scaled = block;
    // In a start block the last 112 samples belong to no fragment and are left unscaled.
    std::span<float> rest =
        std::span(scaled).first(scaled.size() - (sequence == WindowSequence::LongStart ? kFlatLength : 0));
    float gain = 1;
    for (size_t i = lengths.size(); i-- > 0;) {
        gain = Compensate(changes[i], gain, rest.last(lengths[i]));
        rest = rest.first(rest.size() - lengths[i]);
    }
    // The first half still carries the curve of the block before, on top of the gain at the start
    // of this one's. In a stop block that curve covers only samples 112 to 143.
    Compensate(previous, gain, rest.last(sequence == WindowSequence::LongStop ? kShortLength : kPqfBandLength));
    previous = changes[lengths.size() - 1];

    for (int n = 0; n < kPqfBandLength; ++n) overlap[n] += scaled[n];
    std::copy_n(&scaled[kPqfBandLength], kPqfBandLength, &overlap[kPqfBandLength]);
}

void SsrFilterBank::PqfBand::AddShortBlocks(const Block& blocks, const WindowChanges& changes) {
    Block scaled = blocks;
    for (int window = 0; window < kShortWindows; ++window) {
        const std::span<float> block = std::span(scaled).subspan(2 * window * kShortLength, 2 * kShortLength);
        // The inner call scales the second half, and its result is the gain that the first half
        // needs.
        Compensate(previous, Compensate(changes[window], 1, block.last(kShortLength)), block.first(kShortLength));
        previous = changes[window];

        // Window 0 starts at 112 and window 7 ends at 400, so 144 samples reach into the next
        // frame.
        float* target = &overlap[kFlatLength + window * kShortLength];
        for (int n = 0; n < kShortLength; ++n) target[n] += block[n];
        std::copy_n(&block[kShortLength], kShortLength, target + kShortLength);
    }
}

void SsrFilterBank::PqfBand::Advance() {
    // The history must be moved to the front before the new samples overwrite its source.
    std::copy_n(&signal[kPqfBandLength], kHistory, signal.data());
    std::copy_n(overlap.data(), kPqfBandLength, &signal[kHistory]);
    std::copy_n(&overlap[kPqfBandLength], kPqfBandLength, overlap.data());
    // Short blocks do not write all of this half, so it has to start at zero.
    std::fill_n(&overlap[kPqfBandLength], kPqfBandLength, 0.0F);
}

void SsrFilterBank::JoinBands(float* samples) const {
    static const PqfFilters filters = MakeSynthesisFilters();
    for (int phase = 0; phase < kPqfBands; ++phase) {
        std::array<float, kPqfBandLength> sums{};
        for (int band = 0; band < kPqfBands; ++band) {
            for (int age = 0; age <= kHistory; ++age) {
                const float tap = filters[band][age * kPqfBands + phase];
                // Age 0 points at the newest samples; each further step goes one band sample back
                // and four taps on.
                const float* signal = &bands_[band].signal[kHistory - age];
                for (int n = 0; n < kPqfBandLength; ++n) sums[n] += tap * signal[n];
            }
        }
        for (int n = 0; n < kPqfBandLength; ++n) samples[n * kPqfBands + phase] = sums[n];
    }
}

void SsrFilterBank::Synthesize(const Frame& spectrum, const Windowing& windowing, const GainControlData& data,
                               const FilterBank& bandBank, float* samples) {
    static constexpr WindowChanges kNoChanges{};
    const bool isShort = windowing.sequence == WindowSequence::EightShort;
    for (int band = 0; band < kPqfBands; ++band) {
        Block block;
        bandBank.InverseBlock(BandLines(spectrum, band, isShort ? kShortWindows : 1).data(), windowing, block.data());
        // A band without changes still goes through compensation, because its `previous` may hold
        // some from the last frame.
        const WindowChanges& changes = band <= data.maxBand ? data.bands[band] : kNoChanges;
        if (isShort) {
            bands_[band].AddShortBlocks(block, changes);
        } else {
            bands_[band].AddLongBlock(block, windowing.sequence, changes);
        }
        bands_[band].Advance();
    }
    JoinBands(samples);
}

}  // namespace qre::aac
