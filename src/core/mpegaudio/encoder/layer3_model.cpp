/*
 * Works out how much noise each scale factor band may hold. Lines are summed into partitions about
 * evenly wide in Bark, their energy is spread to neighbours, and the result is floored by the
 * threshold in quiet and held back against sudden rises. `Layer3Model::Analyze` then maps it to
 * the bands and has the granule measure them. Long and short blocks have partitions of their own,
 * and the thresholds kept from one granule limit the next, so granules must be analysed in order.
 */
#include "core/mpegaudio/encoder/layer3_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qre::mpegaudio {
namespace {

constexpr int kShortLines = kGranuleLines / kShortWindows;
constexpr double kMaskingOffset = 0.00125892541;  // -29 dB
constexpr double kSoftestEnergy = 2.7e-13;
constexpr float kAttackNoiseShare = 0.01F;
constexpr float kLoudestAttackNoise = 1e-9F;

// By sampling_frequency: MPEG-1, then the lower rates.
constexpr size_t kLongPartitions[2][3] = {{70, 69, 66}, {63, 66, 60}};
constexpr size_t kShortPartitions[2][3] = {{42, 42, 44}, {46, 46, 47}};
// The 70 widths add up to 576, so a walk through them covers each line once.
constexpr std::array kLongWidthsAt44100 = {1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,
                                           2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  3,  3,  3,  3,  3,
                                           3,  4,  4,  4,  5,  5,  5,  6,  6,  6,  8,  8,  8,  9,  10, 10, 11, 12,
                                           13, 13, 15, 16, 17, 18, 20, 22, 24, 27, 30, 33, 38, 42, 50, 15};

// The finest even division of the Bark scale that has no more than `count` partitions.
std::vector<int> DivideByBark(int lines, double sampleRate, size_t count) {
    std::vector<double> barks(lines + 1);
    for (int line = 0; line <= lines; ++line) barks[line] = perceptual::Bark(sampleRate / 2 * line / lines);
    // The limit starts at 0.2 Bark and grows by 0.002 until few enough partitions remain.
    for (int thousandths = 200;; thousandths += 2) {
        std::vector<int> widths;
        for (int start = 0, end = 1; end <= lines; ++end) {
            // A partition goes on while one more line keeps it within the limit, and has at least
            // one line even if that alone is wider.
            if (end < lines && barks[end + 1] - barks[start] <= thousandths / 1000.0) continue;
            widths.push_back(end - start);
            start = end;
        }
        if (widths.size() <= count) return widths;
    }
}

std::vector<int> PartitionWidths(const FrameHeader& header, bool isShort) {
    if (!isShort && header.SampleRate() == 44100) return {kLongWidthsAt44100.begin(), kLongWidthsAt44100.end()};
    const auto& counts = (isShort ? kShortPartitions : kLongPartitions)[header.LowSamplingRate() ? 1 : 0];
    return DivideByBark(isShort ? kShortLines : kGranuleLines, header.SampleRate(), counts[header.sampleRateIndex]);
}

// What `function` gives at the centre frequency of each partition.
template <class Function>
std::vector<float> AtCentres(const std::vector<int>& widths, double sampleRate, Function function) {
    // The widths' sum gives the transform size: at 44100 Hz, 576 lines are 38.28 Hz each, so a
    // first partition of one line has its centre at 19.14 Hz.
    const double lineHertz = sampleRate / 2 / std::accumulate(widths.begin(), widths.end(), 0);
    std::vector<float> values;
    int start = 0;
    for (const int width : widths) {
        values.push_back(static_cast<float>(function((start + width / 2.0) * lineHertz)));
        start += width;
    }
    return values;
}

// The threshold in quiet, trusted only so far at either end of the frequency content.
double QuietEnergy(double hertz) {
    const double level = std::clamp(perceptual::ThresholdInQuiet(hertz), 0.0, hertz < 1000 ? 15.0 : 46.8);
    // A level of 10 dB gives ten times the softest energy, 2.7e-12.
    return kSoftestEnergy * std::pow(10, level / 10);
}

// Against pre-echo, a threshold follows a rise slowly.
void LimitChange(const Partitioning::Values& next, Partitioning::Values& reference) {
    // From a reference of 1, a next value of 10 gives 2 and one of 0.001 gives 0.01. A reference
    // of zero could never rise again; the floor at the threshold in quiet prevents that.
    for (size_t i = 0; i < next.size(); ++i) reference[i] = std::clamp(next[i], 0.01F * reference[i], 2 * reference[i]);
}

}  // namespace

Partitioning::Partitioning(std::vector<int> widths, double sampleRate)
    : widths_(std::move(widths)), spreading_(AtCentres(widths_, sampleRate, perceptual::Bark), kMaskingOffset) {
    std::ranges::copy(AtCentres(widths_, sampleRate, QuietEnergy), quiet_.begin());
}

Partitioning::Values Partitioning::Thresholds(const float* lines) const {
    Values energies{};
    for (size_t i = 0; i < widths_.size(); lines += widths_[i++]) {
        energies[i] = std::inner_product(lines, lines + widths_[i], lines, 0.0F);
    }
    Values thresholds{};
    spreading_.Spread(energies.data(), thresholds.data());
    for (size_t i = 0; i < widths_.size(); ++i) thresholds[i] = std::max(thresholds[i], quiet_[i]);
    return thresholds;
}

Spectrum Partitioning::LineThresholds(const Values& thresholds) const {
    Spectrum lines{};
    float* next = lines.data();
    for (size_t i = 0; i < widths_.size(); ++i) {
        // The threshold is an energy for the whole partition, so its lines share it: 6 over 3
        // lines is 2 each.
        next = std::fill_n(next, widths_[i], thresholds[i] / static_cast<float>(widths_[i]));
    }
    return lines;
}

Layer3Model::Layer3Model(const Layer3Setup& setup)
    : setup_(&setup),
      long_(PartitionWidths(setup.header, false), setup.header.SampleRate()),
      short_(PartitionWidths(setup.header, true), setup.header.SampleRate()),
      currentLong_(long_.Quiet()),
      previousLong_(long_.Quiet()) {}

void Layer3Model::Analyze(GranuleWork& granule) {
    std::array<Spectrum, kShortWindows + 1> thresholds;  // by `Band::window`
    if (granule.info.IsShort()) {
        ComputeShortThresholds(granule, thresholds);
    } else {
        thresholds[Band::kLong] = ComputeLongThresholds(granule);
    }
    // After a long granule, `currentLong_` has its raw thresholds and `previousLong_` the limited
    // ones. The swap makes the raw ones the next reference, so limits do not build up over
    // granules.
    std::swap(currentLong_, previousLong_);
    previousType_ = granule.info.blockType;

    const auto& places = setup_->layout.Bands(granule.info);
    const auto& weights = setup_->bandWeights[granule.info.BlockKind()];
    granule.bands.clear();
    for (size_t i = 0; i < weights.size(); ++i) {
        const Band& place = places[i];
        const auto lines = std::span(thresholds[place.window]).subspan(place.firstLine, place.width);
        // The strictest line decides for the whole band: thresholds of 3, 3, 1 and 1 allow 4 * 1 =
        // 4, not 8.
        float allowed = static_cast<float>(place.width) * std::ranges::min(lines);
        // The window with the attack gets at most a hundredth of its noise, to keep it from being
        // heard ahead of the attack.
        if (place.window == granule.attackWindow) allowed = std::min(kLoudestAttackNoise, kAttackNoiseShare * allowed);
        granule.bands.push_back({.width = place.width, .threshold = allowed, .ratio = weights[i]});
    }
    granule.MeasureBands(setup_->layout);
}

Spectrum Layer3Model::ComputeLongThresholds(const GranuleWork& granule) {
    currentLong_ = long_.Thresholds(granule.lines.data());
    // The granules before a Stop block were short, so the stored long thresholds are out of date.
    // Taking its own as the reference leaves them unlimited.
    if (granule.info.blockType == BlockType::Stop) previousLong_ = currentLong_;
    LimitChange(currentLong_, previousLong_);
    return long_.LineThresholds(previousLong_);
}

void Layer3Model::ComputeShortThresholds(const GranuleWork& granule, std::span<Spectrum> windows) {
    std::array<std::array<float, kShortLines>, kShortWindows> lines{};
    for (const Band& band : setup_->layout.Bands(granule.info)) {
        // Undoes the band order of the granule, so that each window has its lines in order of
        // frequency.
        std::copy_n(&granule.lines[band.start], band.width, &lines[band.window][band.firstLine]);
    }
    std::array<Partitioning::Values, kShortWindows> masked{};
    for (int window = 0; window < kShortWindows; ++window) {
        masked[window] = short_.Thresholds(lines[window].data());
        // Each later window is limited by the raw thresholds of the one before. `LimitChange`
        // overwrites them with its result, which does no harm, as that window's lines are already
        // filled in.
        Partitioning::Values& reference = window == 0 ? firstShortWindow_ : masked[window - 1];
        // The first short block after long ones has no recent short thresholds to be compared
        // with.
        if (window == 0 && previousType_ == BlockType::Start) reference = masked[0];
        LimitChange(masked[window], reference);
        windows[window] = short_.LineThresholds(reference);
    }
}

}  // namespace qre::mpegaudio
