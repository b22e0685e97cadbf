#include "core/aac/encoder/sbr/envelope.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qre::aac::encoder {
namespace {

// The energy that an envelope value of 0 stands for.
constexpr float kUnitEnergy = 64;
// QMF slots before a transient that its energy leaks into.
constexpr int kLeakingSlots = 2;

bool SbrBandHasHarmonic(const Harmonics& harmonics, const sbr::Borders& high, int firstSubband, int endSubband) {
    for (int band = 0; band < sbr::BandCount(high); ++band) {
        if (harmonics[band] && high[band] >= firstSubband && high[band] < endSubband) return true;
    }
    return false;
}

// A band with an added tone is described by that tone's subband, less something for the noise beside it.
float ToneEnergy(const SubbandHistory& history, int firstSlot, int endSlot, int firstSubband, int endSubband) {
    constexpr std::array kShareByWidth = {1.0F, 0.5F, 0.39810726F};
    float peak = 0;
    for (int k = firstSubband; k < endSubband; ++k) peak = std::max(peak, history.Energy(firstSlot, endSlot, k, k + 1));
    return peak * kShareByWidth[std::min<size_t>(endSubband - firstSubband, kShareByWidth.size()) - 1];
}

// Measured on white noise through the synthesis bank of ISO/IEC 14496-3, 4.6.18.4.2: the share of a patch's energy that
// is kept after inverse filtering in each bs_invf_mode, and that of the added noise.
constexpr std::array kPatchShareByMode = {1.0F, 0.75F, 0.64F, 0.57F};
constexpr float kNoiseShare = 0.52F;
constexpr int kNoiseFloorOffset = 6;

}  // namespace

DeliveredShares SbrDeliveredShares(const sbr::Borders& noiseBands, std::span<const int> inverseFilteringModes,
                                   std::span<const BandValues> noiseFloors) {
    DeliveredShares shares;
    shares.fill(1);
    for (int band = 0; band < sbr::BandCount(noiseBands); ++band) {
        // The envelopes of a frame with two noise floors are made up for with the mean of the two.
        float share = 0;
        for (const BandValues& floor : noiseFloors) {
            const float noise = std::exp2(static_cast<float>(kNoiseFloorOffset - floor.values[band]));
            share += (kPatchShareByMode[inverseFilteringModes[band]] + noise * kNoiseShare) / (1 + noise);
        }
        std::fill(shares.begin() + noiseBands[band], shares.begin() + noiseBands[band + 1],
                  share / static_cast<float>(noiseFloors.size()));
    }
    return shares;
}

BandValues EstimateSbrEnvelope(const SubbandHistory& history, const sbr::FrequencyTables& tables, const FrameGrid& grid,
                               int envelope, const Harmonics& harmonics, const DeliveredShares& delivered) {
    const int firstSlot = kQmfSlotsPerTimeSlot * grid.borders[envelope].slot;
    int endSlot = kQmfSlotsPerTimeSlot * grid.borders[envelope + 1].slot;
    if (envelope + 1 == grid.transientEnvelope) endSlot -= kLeakingSlots;
    const bool highResolution = grid.borders[envelope].highResolution;
    const sbr::Borders& bands = tables.Envelope(highResolution);

    BandValues result = {.count = sbr::BandCount(bands)};
    for (int band = 0; band < result.count; ++band) {
        int first = bands[band];
        const int end = bands[band + 1];
        // The core's band leaks into the lowest subband.
        if (band == 0 && end - first > (highResolution ? 1 : 2)) ++first;
        float energy = 0;
        if (SbrBandHasHarmonic(harmonics, tables.high, bands[band], end)) {
            energy = ToneEnergy(history, firstSlot, endSlot, first, end);
        } else {
            const float share = std::reduce(delivered.begin() + bands[band], delivered.begin() + end) /
                                static_cast<float>(end - bands[band]);
            energy = history.Energy(firstSlot, endSlot, first, end) / static_cast<float>(end - first) / share;
        }
        const float doublings =
            std::log2(std::max(1.0F, energy / static_cast<float>(endSlot - firstSlot) / kUnitEnergy));
        result.values[band] = static_cast<int>(std::lround(grid.CoarseAmplitudes() ? doublings : 2 * doublings));
    }
    return result;
}

int CodedValues::Bits() const {
    int bits = 0;
    for (const CodeWord& word : std::span(words).first(count)) bits += word.length;
    return bits;
}

CodedValues DeltaCoder::CodeSbrDeltas(const BandValues& values, const SbrCodebooks& codebooks, float timeHandicap) {
    Trial best = Code(values, codebooks, false);
    if (hasReference_) {
        const Trial alongTime = Code(values, codebooks, true);
        if (static_cast<float>(best.coded.Bits()) > timeHandicap * static_cast<float>(alongTime.coded.Bits()))
            best = alongTime;
    }
    for (int band = 0; band < values.count; ++band) {
        std::fill(reference_.begin() + HighBandOf(band, values.count),
                  reference_.begin() + HighBandOf(band + 1, values.count), best.decoded.values[band]);
    }
    hasReference_ = true;
    return best.coded;
}

DeltaCoder::Trial DeltaCoder::Code(const BandValues& values, const SbrCodebooks& codebooks, bool alongTime) const {
    const std::span<const CodeWord> book = alongTime ? codebooks.time : codebooks.frequency;
    const int reach = static_cast<int>(book.size() / 2);
    Trial trial = {.coded = {.alongTime = alongTime, .count = values.count}, .decoded = values};
    for (int band = 0; band < values.count; ++band) {
        int& value = trial.decoded.values[band];
        if (band == 0 && !alongTime) {
            value = std::min(value, (1 << codebooks.startBits) - 1);
            trial.coded.words[0] = {static_cast<uint32_t>(value), static_cast<uint8_t>(codebooks.startBits)};
            continue;
        }
        const int base = alongTime ? reference_[HighBandOf(band, values.count)] : trial.decoded.values[band - 1];
        value = std::clamp(value, base - reach, base + reach);
        trial.coded.words[band] = book[value - base + reach];
    }
    return trial;
}

// The band of the high resolution at which one of `count` bands begins.
int DeltaCoder::HighBandOf(int band, int count) const {
    return count == bands_ ? band : std::max(0, 2 * band - bands_ % 2);
}

}  // namespace qre::aac::encoder
