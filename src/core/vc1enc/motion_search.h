// The search for a macroblock's best half-sample vector into one reference.
#pragma once

#include <array>
#include <bit>
#include <cstdlib>
#include <span>

#include "core/syntax/vc1/vector_prediction.h"
#include "core/vc1enc/cost_models.h"
#include "core/vc1enc/frame.h"
#include "core/vc1enc/macroblock_writer.h"
#include "primitives/block_cost.h"
#include "primitives/vc1/encoding.h"

namespace qre::vc1 {

enum class SearchMethod : uint8_t { Full, Medium, Fast };

/// A predictor with the hybrid choice made: that of the two candidates which is nearer to the vector.
struct ChosenPredictor {
    MotionVector vector;
    std::optional<bool> hybrid;  ///< HYBRIDPRED.
};
ChosenPredictor ChooseHybridPredictor(const VectorPredictor& predictor, MotionVector vector);

constexpr MotionVector operator-(MotionVector a, MotionVector b) {
    return {a.x - b.x, a.y - b.y};
}

/// The vectors that a macroblock may be given, limits included.
struct SearchWindow {
    SearchWindow(const MacroblockSite& site, const PictureHeader& picture);
    /// Those of one of the macroblock's 8x8 luma blocks: the limits of a block of that size at the macroblock's origin,
    /// whichever block it is; in a field, the macroblock's.
    static SearchWindow OfBlock(const MacroblockSite& site, const PictureHeader& picture);
    bool Holds(MotionVector vector) const {
        return vector.x >= left && vector.x <= right && vector.y >= top && vector.y <= bottom;
    }

    int left;
    int top;
    int right;
    int bottom;
};

/// What a vector costs in one picture: what the search model makes of its SAD, plus its weighted bits.
class SearchCosts {
public:
    /// Borrows `model`.
    SearchCosts(const LowessRegrFun& model, const MacroblockWriter& writer, double lambda);
    /// Without the models: a SAD costs itself, and a vector `Penalty` of its distance from the predicted one.
    SearchCosts(const LowessRegrFun& unused, const MacroblockWriter& writer);

    /// 2 for 0 quarter samples, 4 for each bit of a distance up to 127, and 32 from 128 on.
    static int Penalty(int distance) {
        if (distance == 0) return 2;
        return distance < 128 ? 4 * std::bit_width(static_cast<unsigned>(distance)) : 32;
    }
    /// Whether `Penalty` prices the vectors, which are then measured from the predictor of neither hybrid candidate.
    bool Penalised() const { return penalised_; }

    int OfResidual(int sad) const { return penalised_ ? sad : ModelledResidual(sad); }
    int OfVector(MotionVector differential, bool hasCoefficients) const {
        if (penalised_) return Penalty(std::abs(differential.x) + std::abs(differential.y));
        return ModelledVector(differential, hasCoefficients);
    }
    /// The two when not `Penalised`.
    int ModelledResidual(int sad) const { return sad < kTabulatedSads ? residuals_[sad] : model_.Predict(sad); }
    int ModelledVector(MotionVector differential, bool hasCoefficients) const {
        return vectors_[hasCoefficients][kClasses[std::abs(differential.y) / 2]]
                       [kClasses[std::abs(differential.x) / 2]];
    }

private:
    static constexpr int kTabulatedSads = 8192;
    // By magnitude in half samples, up to that between the two ends of the range.
    static constexpr auto kClasses = [] {
        std::array<uint8_t, kVectorRanges[0].LimitX() + 1> classes{};
        for (int i = 0; i < std::ssize(classes); ++i) classes[i] = static_cast<uint8_t>(VectorClassOf(i));
        return classes;
    }();
    using ByClass = std::array<int, kProgressiveVectorClasses + 1>;

    const LowessRegrFun& model_;
    bool penalised_ = false;
    std::array<int, kTabulatedSads> residuals_;
    std::array<std::array<ByClass, kProgressiveVectorClasses + 1>, 2> vectors_;
};

/// 128 + 6/5 of the least decided cost among the macroblocks above, above right and left that are coded and not
/// intra, or -1 when there is none. `costs` holds a cost per macroblock of the picture in raster order, negative for
/// an intra one, up to the current one.
int NeighbourCostThreshold(const MacroblockSite& site, std::span<const int> costs);

/// 32 + 6/5 of the least cost among the blocks that the progressive predictor of luma block `block` takes its
/// candidates from, or -1 when none of them is inter. A neighbour's above-left or above-right block that is missing or
/// intra gives way to the block of the macroblock above at the same place. `costs` holds four per macroblock of the
/// picture in raster order, negative for an intra block, up to the current one; `own` those of the current
/// macroblock's earlier blocks.
int NeighbourBlockCostThreshold(const MacroblockSite& site, int block, std::span<const int> costs,
                                std::span<const int, kLumaBlocks> own);

/// One search.
class MotionSearch {
public:
    struct Task {
        const MacroblockSite& site;
        const SearchWindow& window;
        const Frame& source;
        const AnchorFrame& reference;
        Direction direction;
        const VectorPredictor& predictor;
        const SearchCosts& costs;
        bool expectCoefficients;
        /// `NeighbourCostThreshold` of the macroblock, or `NeighbourBlockCostThreshold` of the block, which steers
        /// the pattern search.
        int exitThreshold = -1;
        /// The luma block searched for, or `kWholeMacroblock`. The window is still measured from the macroblock's
        /// origin, and the seeds are the block's neighbours.
        int block = kWholeMacroblock;
    };
    struct Result {
        MotionVector vector;
        int cost = kNoCost;
        int sad = 0;
    };

    /// Borrows `task`.
    explicit MotionSearch(const Task& task);
    Result Run(SearchMethod method);

private:
    struct Offset {
        int8_t x;
        int8_t y;
    };
    struct Candidates;
    struct Survivors;

    bool FirstCosting(MotionVector vector);
    template <bool kWhole>
    void Evaluate(std::span<const MotionVector> vectors);
    void Cost(std::span<const MotionVector> vectors, const uint8_t* const* blocks);
    void PatternStep(std::span<const Offset> pattern, int step);
    void WholePatternStep(std::span<const Offset> pattern, int scale);
    void ShrinkingPatterns(int step, size_t first);
    void SearchAround(MotionVector centre, int reachX, int reachY, int step);
    bool RefineWholeSamples();
    std::array<MotionVector, 4> Seeds() const;
    std::array<MotionVector, 4> BlockSeeds() const;
    void SearchFast();
    void SearchMedium();
    void SearchQuarterResolution(Candidates& out) const;
    void SearchHalfResolution(const Survivors& centres, Candidates& out) const;
    void SearchFullResolution(const Survivors& centres);
    void RefineToHalfSamples();

    const primitives::BlockCostKernels<uint8_t>& costs_ = primitives::BlockCost<uint8_t>();
    const Task& task_;
    int x_;  // Of the block, in samples.
    int y_;
    int size_;  // Its side.
    // Its place in the block-cost tables, and that of a block of half its side.
    int shape_;
    int halfShape_;
    SearchWindow coarse_;                    // In multiples of four samples, without its right and bottom limits.
    std::array<const uint8_t*, 4> corners_;  // The macroblock in the reference, by phase: see `Evaluate`.
    Result best_;
    // The whole-sample vectors of the range, which span twice its limits each way.
    static constexpr int kWholeVectors = 4 * (kVectorRanges[0].LimitX() / 4) * (kVectorRanges[0].LimitY() / 4);
    // One bit for each of them that has been costed.
    std::array<uint64_t, kWholeVectors / 64> evaluated_;
};

}  // namespace qre::vc1
