// Curves that turn the estimator's quick figures into the bits and the distortion that coding really gives.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qre::vc1 {

/// Loses every comparison.
inline constexpr int kNoCost = 0x1234567;

/// A function that is linear within each of 128 equal bins, and that learns by locally weighted regression (LOWESS).
class LowessRegrFun {
public:
    struct Point {
        int x;
        int y;
    };

    /// Goes through `knots`, which lie on the bins' edges, and straight on after the last. Without any, y is x.
    explicit LowessRegrFun(int binWidth, std::span<const Point> knots = {});

    int Predict(int x) const {
        const Line& line = lines_[BinOf(x)];
        return static_cast<int>(std::clamp<double>(line.At(x), 0, kNoCost));
    }

    /// Keeps a sample for the next `Update`.
    void Observe(Point sample) { samples_.push_back(sample); }
    /// Refits the function to the new samples and to older ones, which fade.
    void Update();

private:
    static constexpr int kBins = 128;

    struct Line {
        double slope = 0;
        double intercept = 0;

        double At(double x) const { return slope * x + intercept; }
        static Line Through(double x0, double y0, double x1, double y1);
    };
    struct Bin {
        double meanX = 0;
        double meanY = 0;
        double weight = 0;
    };

    // x / binWidth_ clamped to the bins, without a division: below kBins bins the product with the rounded-up
    // reciprocal errs by less than kBins * binWidth_ / 2^32, which is below the 1 / binWidth_ that the quotient's
    // fraction lies from the next whole number, for every width below 5792.
    int BinOf(int x) const {
        if (x <= 0) return 0;
        if (x >= kBins * binWidth_) return kBins - 1;
        return static_cast<int>(static_cast<uint64_t>(x) * binReciprocal_ >> 32);
    }
    double TotalWeight() const;
    double Bandwidth(int bin) const;
    void FitBin(int bin);
    void Smooth();

    int binWidth_;
    uint64_t binReciprocal_;  // 2^32 / binWidth_, rounded up.
    std::array<Line, kBins> lines_;
    std::array<Bin, kBins> bins_;
    std::vector<Point> samples_;
};

/// The models of one quantiser.
struct CostModels {
    static constexpr int kIndexes = 73;
    static constexpr int kSearchBinWidth = 64;
    /// Of the distortion models of the fast decisions, which judge Hadamard sums.
    static constexpr int kHadamardBinWidth = 384;
    /// Of `vectorBits`, in quarter samples.
    static constexpr int kVectorBinWidth = 4;

    /// For a `step` of 2 * PQUANT + HALFQP: 1 to 36 if it is uniform and 37 to 72 if not. Three steps, which the
    /// implicit quantiser lacks, get 0 and 36.
    static int QpToModelIndex(int step, bool uniform);
    /// What a bit is worth in squared error.
    static double Lambda(int step, bool uniform) { return step * step * (uniform ? 10 : 35) / 100.0; }

    /// The presets: for the decisions by trial coding, or for the fast ones, whose vector bits start at
    /// `vectorBits`, knots a bin width apart from 0.
    CostModels(int step, bool uniform, bool fast = false, std::span<const LowessRegrFun::Point> vectorBits = {});
    void Update();

    /// From the trial's squared error, or in the fast decisions from the residual's Hadamard sum, to the distortion
    /// of the coded macroblock, and in the fast decisions its weighted bits too.
    LowessRegrFun interDistortion;
    LowessRegrFun interBits;
    /// As `interDistortion`, with the Hadamard sum of the samples.
    LowessRegrFun intraDistortion;
    LowessRegrFun intraBits;
    LowessRegrFun searchFigure;  ///< From a prediction's SAD to the cost of its residual.
    /// Of the fast decisions: from the distance of a vector from its predictor, in quarter samples each way summed,
    /// to the bits of its differential.
    LowessRegrFun vectorBits;
};

/// The preset of `searchFigure`, by model index less 1: its values at these SADs.
inline constexpr std::array kSearchPresetSads = {0, 128, 256, 512, 768, 1024, 1536, 2048, 3072, 4096, 8128};
extern const std::array<std::array<int, kSearchPresetSads.size()>, CostModels::kIndexes - 1> kSearchPresets;

/// The presets of the fast decisions' `interDistortion` and `intraDistortion`, by model index less 1: their values at
/// these Hadamard sums.
inline constexpr std::array kFastPresetFigures = {0, 384, 768, 1536, 3072, 6144, 12288, 24576, 48768};
using FastPresets = std::array<std::array<int, kFastPresetFigures.size()>, CostModels::kIndexes - 1>;
extern const FastPresets kFastInterPresets;
extern const FastPresets kFastIntraPresets;

}  // namespace qre::vc1
