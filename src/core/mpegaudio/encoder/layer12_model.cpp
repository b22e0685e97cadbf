/*
 * Estimates how far the signal in each subband stands above what masking hides, as a power ratio
 * and not in dB. A block is windowed and transformed, its lines are compared with a prediction
 * from the two blocks before, and their energies are gathered into partitions, spread over the
 * neighbours and lowered by the required signal-to-noise ratio. The ring of past transforms is
 * state, so each channel needs its own instance and evenly spaced blocks.
 */
#include "core/mpegaudio/encoder/layer12_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qre::mpegaudio {
namespace {

constexpr perceptual::SpreadingSlopes kSlopes = {1.05, 1.05};
// `Thresholds` sizes its arrays by this, so no partition table may be longer.
constexpr size_t kMaxPartitions = 58;
constexpr float kZeroLevel = 41.837F;  // the transform's energy, in dB, at a level of 0 dB
constexpr float kUnpredictabilityOfHighLines = 0.3F;
constexpr float kNoiseMaskingTone = 5.5F;

float FromDecibels(float decibels) {
    return std::exp(std::numbers::ln10_v<float> / 10 * decibels);
}

std::vector<float> BarksOf(std::span<const Partition> partitions) {
    std::vector<float> barks;
    for (const Partition& partition : partitions) barks.push_back(partition.bark);
    return barks;
}

float RequiredSnr(const Partition& partition, float unpredictability) {
    const float tonality = std::clamp((4.3097F * unpredictability - 4.274F) * unpredictability + 1.1002F, 0.0F, 1.0F);
    // The floor of 24.5 dB holds up to 10 bark; at 12 bark the value is 26.5 dB.
    const float toneMaskingNoise = std::round(10 * std::max(24.5F, 14.5F + partition.bark)) / 10;
    return std::max(partition.leastSnr, tonality * toneMaskingNoise + (1 - tonality) * kNoiseMaskingTone);
}

}  // namespace

// `signalLines_` is where `AnalyzePsychoBlock` starts clearing the top of the spectrum: with an
// `upsampleShift` of 1 the upper half goes, with 0 the last two lines.
Layer12Model::Layer12Model(const EncoderSetup& setup)
    : partitions_(kPartitionTables[setup.header.sampleRateIndex]),
      spreading_(BarksOf(partitions_), 1, kSlopes),
      signalLines_(std::min(kLines >> setup.upsampleShift, kLines - 2)) {
    for (int i = 0; i < kBlockSize; ++i) {
        window_[i] = static_cast<float>(1 - std::cos((i + 0.5) * std::numbers::pi / kLines)) / 2;
    }
    int line = 0;
    for (const QuietGroup& group : kQuietTables[setup.header.sampleRateIndex]) {
        // Each group fills to the end and the next overwrites the rest, so the last level also
        // covers lines the table leaves over. `kZeroLevel` puts the levels on the scale of the
        // transform's energies.
        std::fill(quiet_.begin() + line, quiet_.end(), FromDecibels(group.level + kZeroLevel));
        line += group.lines;
    }
    for (Transform& transform : transforms_) {
        // Nonzero magnitudes keep the first two blocks from dividing by zero in
        // `Unpredictability`.
        transform.real.fill(1);
        transform.magnitude.fill(1);
    }
}

SubbandRatios Layer12Model::AnalyzePsychoBlock(const float* samples) {
    std::array<float, kBlockSize> windowed{};
    for (int i = 0; i < kBlockSize; ++i) windowed[i] = samples[i] * window_[i];
    newest_ = (newest_ + 1) % transforms_.size();
    Transform& now = transforms_[newest_];
    fft_.Forward(windowed.data(), now.real.data(), now.imaginary.data());
    for (auto* part : {&now.real, &now.imaginary}) {
        std::fill_n(part->begin(), 2, 0.0F);
        std::fill(part->begin() + signalLines_, part->end(), 0.0F);
    }

    LineValues energies{};
    for (int i = 0; i < kLines; ++i) {
        // Without the floor, silent or cleared lines would give zero magnitudes and partition
        // energies, which are divisors later.
        energies[i] = std::max(1.0F, now.real[i] * now.real[i] + now.imaginary[i] * now.imaginary[i]);
    }
    for (int i = 0; i < kPredictedLines; ++i) now.magnitude[i] = std::sqrt(energies[i]);

    constexpr int kSubbandLines = kLines / kSubbands;
    const LineValues thresholds = Thresholds(energies);
    SubbandRatios ratios{};
    for (int subband = 0; subband < kSubbands; ++subband) {
        float energy = 0;
        float threshold = std::numeric_limits<float>::max();
        for (int i = subband * kSubbandLines; i < (subband + 1) * kSubbandLines; ++i) {
            energy += energies[i];
            threshold = std::min(threshold, std::max(thresholds[i], quiet_[i]));
        }
        ratios[subband] = energy / threshold;
    }
    return ratios;
}

// The distance of each line from where the two blocks before, continued in magnitude and phase, would put it.
Layer12Model::LineValues Layer12Model::Unpredictability() const {
    const Transform& now = transforms_[newest_];
    // In a ring of three, two steps on is one step back: with `newest_` at 0, the last block is 2
    // and the one before it 1.
    const Transform& last = transforms_[(newest_ + 2) % transforms_.size()];
    const Transform& first = transforms_[(newest_ + 1) % transforms_.size()];
    LineValues values{};
    values.fill(kUnpredictabilityOfHighLines);
    for (int i = 0; i < kPredictedLines; ++i) {
        // Magnitudes of 4 and then 6 predict 8. The phase continues likewise, as twice the last
        // minus the first, without trigonometry: the square of `last` times the conjugate of
        // `first` has that phase, and `scale` gives it the predicted magnitude.
        const float predicted = 2 * last.magnitude[i] - first.magnitude[i];
        const float squareReal = last.real[i] * last.real[i] - last.imaginary[i] * last.imaginary[i];
        const float squareImaginary = 2 * last.real[i] * last.imaginary[i];
        const float scale = predicted / (last.magnitude[i] * last.magnitude[i] * first.magnitude[i]);
        const float real = now.real[i] - scale * (squareReal * first.real[i] + squareImaginary * first.imaginary[i]);
        const float imaginary =
            now.imaginary[i] - scale * (squareImaginary * first.real[i] - squareReal * first.imaginary[i]);
        // 0 means the line came exactly as predicted; dividing by the sum of both magnitudes keeps
        // the value at 1 or less.
        values[i] = std::sqrt(real * real + imaginary * imaginary) / (now.magnitude[i] + std::abs(predicted));
    }
    return values;
}

Layer12Model::LineValues Layer12Model::Thresholds(const LineValues& energies) const {
    const LineValues unpredictability = Unpredictability();
    std::array<float, kMaxPartitions> energy{};
    std::array<float, kMaxPartitions> weighted{};
    for (size_t index = 0, line = 0; index < partitions_.size(); ++index) {
        for (int i = 0; i < partitions_[index].lines; ++i, ++line) {
            energy[index] += energies[line];
            weighted[index] += energies[line] * unpredictability[line];
        }
    }
    std::array<float, kMaxPartitions> spreadEnergy{};
    std::array<float, kMaxPartitions> spreadWeighted{};
    spreading_.Spread(energy.data(), spreadEnergy.data());
    spreading_.Spread(weighted.data(), spreadWeighted.data());

    LineValues thresholds{};
    float* next = thresholds.data();
    for (size_t index = 0; index < partitions_.size(); ++index) {
        const Partition& partition = partitions_[index];
        // Both sums went through the same spreading, so their quotient is the energy-weighted mean
        // unpredictability around the partition.
        const float snr = RequiredSnr(partition, spreadWeighted[index] / spreadEnergy[index]);
        const float threshold = spreadEnergy[index] * FromDecibels(-snr);
        // The partition's threshold is shared evenly, so 600 over 3 lines gives 200 each.
        next = std::fill_n(next, partition.lines, threshold / static_cast<float>(partition.lines));
    }
    return thresholds;
}

}  // namespace qre::mpegaudio
