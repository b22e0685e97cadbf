/*
 * Starts each curve from a preset or the identity and bends it towards observed samples. Observed
 * pairs only queue up; `Update` fades the older weight, pools the queue into one running mean per
 * bin, refits the lines from left to right and joins them into a curve that never falls.
 * Predictions read the lines alone, so a sample has no effect before the next `Update`. The bins
 * carry what is remembered between updates, since the samples themselves are dropped.
 */
#include "core/vc1enc/cost_models.h"

#include <cmath>

namespace qre::vc1 {
namespace {

constexpr double kRememberedSamples = 13500;
constexpr double kNeighbourhoodShare = 0.3;
constexpr double kLeastLocalWeight = 5;

double Tricube(double distance) {
    return distance < 1 ? std::pow(1 - distance * distance * distance, 3) : 0;
}

// Through the preset's values at `figures`; without one, the identity.
template <size_t kKnots>
LowessRegrFun Preset(int binWidth, const std::array<int, kKnots>& figures,
                     const std::array<std::array<int, kKnots>, CostModels::kIndexes - 1>& presets, int index) {
    if (index == 0) return LowessRegrFun(binWidth);
    std::array<LowessRegrFun::Point, kKnots> knots{};
    for (size_t i = 0; i < knots.size(); ++i) knots[i] = {figures[i], presets[index - 1][i]};
    return LowessRegrFun(binWidth, knots);
}

}  // namespace

LowessRegrFun::Line LowessRegrFun::Line::Through(double x0, double y0, double x1, double y1) {
    const double slope = (y1 - y0) / (x1 - x0);
    return {slope, y0 - slope * x0};
}

LowessRegrFun::LowessRegrFun(int binWidth, std::span<const Point> knots)
    : binWidth_(binWidth), binReciprocal_(((uint64_t{1} << 32) + binWidth - 1) / binWidth) {
    Line line{1, 0};
    for (int bin = 0; bin < kBins; ++bin) {
        // A knot counts only when a bin starts exactly on it, and is then dropped so that the one
        // after it can match. The last knot starts no line of its own, which leaves the line
        // before it running on to the last bin.
        if (knots.size() >= 2 && knots[0].x == bin * binWidth) {
            line = Line::Through(knots[0].x, knots[0].y, knots[1].x, knots[1].y);
            knots = knots.subspan(1);
        }
        lines_[bin] = line;
        const double middle = (bin + 0.5) * binWidth;
        // Weight 1 at the middle lets the starting curve take part in the fits until samples
        // outweigh it. The last bin, which also takes every larger x, starts empty.
        if (bin + 1 < kBins) bins_[bin] = {middle, line.At(middle), 1};
    }
}

double LowessRegrFun::TotalWeight() const {
    double total = 0;
    for (const Bin& bin : bins_) total += bin.weight;
    return total;
}

// How far around `bin` one must go to pass a share of all the weight.
double LowessRegrFun::Bandwidth(int bin) const {
    const double wanted = kNeighbourhoodShare * TotalWeight();
    double gathered = 0;
    int reach = 0;
    for (int distance = 0; distance < kBins; ++distance) {
        // The fit is centred on the bin's left edge, so bins come in pairs from both sides of it.
        // With weight 1 in bins 0 to 126 the wanted share is 38.1; for bin 60 the 39th bin
        // gathered, number 79, passes it and gives a reach of 19.
        for (const int other : {bin + distance, bin - 1 - distance}) {
            if (other < 0 || other >= kBins || gathered > wanted) continue;
            gathered += bins_[other].weight;
            reach = std::abs(other - bin);
        }
    }
    return std::max(3, reach) * binWidth_;
}

// A bin whose surroundings do not determine a line takes that of the bin before it.
void LowessRegrFun::FitBin(int bin) {
    lines_[bin] = bin > 0 ? lines_[bin - 1] : Line{};
    const double bandwidth = Bandwidth(bin);
    std::array<double, kBins> weights{};
    Bin local;
    for (int i = 0; i < kBins; ++i) {
        weights[i] = Tricube(std::abs(bins_[i].meanX - bin * binWidth_) / bandwidth) * bins_[i].weight;
        local.weight += weights[i];
        local.meanX += weights[i] * bins_[i].meanX;
        local.meanY += weights[i] * bins_[i].meanY;
    }
    if (local.weight <= kLeastLocalWeight) return;
    local.meanX /= local.weight;
    local.meanY /= local.weight;

    double variance = 0;
    double covariance = 0;
    for (int i = 0; i < kBins; ++i) {
        const double offset = bins_[i].meanX - local.meanX;
        variance += weights[i] * offset * offset;
        covariance += weights[i] * offset * (bins_[i].meanY - local.meanY);
    }
    constexpr double kLeastVariance = 1e-6;
    // With the weight at nearly one x the slope is undetermined, and the copied line stays.
    if (variance < kLeastVariance) return;
    const double slope = covariance / variance;
    lines_[bin] = {slope, local.meanY - slope * local.meanX};
}

// Joins the lines at the bins' edges, and lets none fall.
void LowessRegrFun::Smooth() {
    const auto rising = std::ranges::find_if(lines_, [](const Line& line) { return line.slope > 0; });
    if (rising != lines_.end()) std::fill(lines_.begin(), rising, *rising);

    // The copy keeps the lines as fitted, so that two neighbours compute the same mean at their
    // shared edge and meet there.
    std::array<Line, kBins> fitted = lines_;
    for (int bin = 0; bin < kBins; ++bin) {
        const double left = bin * binWidth_;
        const double right = left + binWidth_;
        const Line& next = fitted[std::min(bin + 1, kBins - 1)];
        Line& line = lines_[bin];
        line = Line::Through(left, (fitted[std::max(bin - 1, 0)].At(left) + fitted[bin].At(left)) / 2, right,
                             (fitted[bin].At(right) + next.At(right)) / 2);
        if (line.slope >= 0) continue;
        constexpr double kSlopeDecay = 0.7;
        const Line before = bin > 0 ? lines_[bin - 1] : Line{};
        // Goes on from the end of the line before at 0.7 of its slope, which is not negative
        // because the bins are corrected from left to right.
        line.slope = kSlopeDecay * before.slope;
        line.intercept = before.At(left) - line.slope * left;
        // Makes the next bin start where this line now ends: with 100 there and 90 from the next
        // line, the flat line is 110, and (110 + 90) / 2 = 100.
        fitted[bin] = {0, 2 * line.At(right) - next.At(right)};
    }
}

void LowessRegrFun::Update() {
    if (samples_.empty()) return;
    const double room = kRememberedSamples - static_cast<double>(samples_.size());
    // Keeps the total at 13500 or less unless the new samples alone exceed it. With 13000 in the
    // bins and 1000 new samples, room is 12500 and old weights shrink to about 0.96 of themselves.
    const double fading = std::clamp(room / (TotalWeight() + 0.01), 0.0, 1.0);
    for (Bin& bin : bins_) bin.weight *= fading;
    for (const Point& sample : samples_) {
        Bin& bin = bins_[BinOf(sample.x)];
        // Raised before the means, so that in an empty bin the sample replaces whatever mean was
        // left. From weight 3 and mean 100, a sample of 140 gives 100 + 40 / 4 = 110.
        bin.weight += 1;
        bin.meanX += (sample.x - bin.meanX) / bin.weight;
        bin.meanY += (sample.y - bin.meanY) / bin.weight;
    }
    samples_.clear();

    // At least one sample was just added, so both searches stop at a bin with weight.
    int first = 0;
    int last = kBins - 1;
    while (bins_[first].weight == 0) lines_[first++] = {};
    while (bins_[last].weight == 0) --last;
    for (int bin = first; bin <= last; ++bin) FitBin(bin);
    std::fill(lines_.begin() + last + 1, lines_.end(), lines_[last]);
    Smooth();
}

int CostModels::QpToModelIndex(int step, bool uniform) {
    // Step 17 gives 16, 18 gives 17, 50 gives 33, 54 gives 34 and 62 gives 36, so the ranges join
    // without a gap. A step such as 52 matches no branch and stays 0.
    int index = 0;
    if (step <= 17) {
        index = step - 1;
    } else if (step <= 50 && step % 2 == 0) {
        index = (step - 18) / 2 + 17;
    } else if (step >= 54 && step % 4 == 2) {
        index = (step - 54) / 4 + 34;
    }
    return uniform ? index : index + kIndexes / 2;
}

// Distortion grows with the square of the step and bits fall with it; the bins are sized to match.
// The decisions by trial coding start from the identity but for the search; the fast ones from curves fitted to
// footage, since a Hadamard sum is not in the units of a cost.
CostModels::CostModels(int step, bool uniform, bool fast, std::span<const LowessRegrFun::Point> vectorBits)
    : interDistortion(
          fast ? Preset(kHadamardBinWidth, kFastPresetFigures, kFastInterPresets, QpToModelIndex(step, uniform))
               : LowessRegrFun(step * step / 2)),
      interBits(std::clamp(77 / step, 1, 17)),
      intraDistortion(
          fast ? Preset(kHadamardBinWidth, kFastPresetFigures, kFastIntraPresets, QpToModelIndex(step, uniform))
               : interDistortion),
      intraBits(interBits),
      searchFigure(Preset(kSearchBinWidth, kSearchPresetSads, kSearchPresets, QpToModelIndex(step, uniform))),
      vectorBits(kVectorBinWidth, vectorBits) {}

// A model that observed nothing since the last call keeps its curve and its weights.
void CostModels::Update() {
    for (LowessRegrFun* model :
         {&interDistortion, &interBits, &searchFigure, &vectorBits, &intraDistortion, &intraBits})
        model->Update();
}

}  // namespace qre::vc1
