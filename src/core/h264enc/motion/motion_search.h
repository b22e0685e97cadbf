// The search for the vector of one block in one reference picture: start candidates, whole samples, quarter samples.
#pragma once

#include <span>

#include "core/h264enc/motion/costs.h"
#include "core/h264enc/picture/planes.h"
#include "primitives/block_cost.h"

namespace qre::h264::enc {

/// The low four bits of the parameter `me_method`. Any other value is a square descent.
enum class SearchMethod {
    Full = 0,
    LogarithmicCross = 1,
    SquareSteps = 2,
    LargeDiamond = 3,
    Lines = 4,
    LogarithmicLines = 5,
    MultiHexagon = 8,
    SquareDescent = 9,
    Triangle = 10,
    DiamondDescent = 11,
};

enum class SubPelMethod { Exhaustive, HalfSamples, SquareDescent, HalfSamplesThenSquareDescent, DiamondDescent };

/// Which measure of distortion the stages use.
enum class SearchMetric {
    Sad,
    SadThenSatd,  ///< SATD only for the cost of the refined vector.
    Satd,         ///< From the cost of the best whole-sample vector on.
};

struct SearchSettings {
    SearchMethod method = SearchMethod::SquareSteps;
    SubPelMethod subPelMethod = SubPelMethod::SquareDescent;
    SearchMetric metric = SearchMetric::Sad;
    int rangeX = 8;
    int rangeY = 8;
    bool coarsePreSearch = false;  ///< Look close by first, and stop there if the start was nearly right.
    bool extendWindow = false;     ///< Go on beyond the range while the best vector lies near its edge.
    Cost goodEnough = 0;           ///< The whole-sample search ends on reaching this.
};

/// A displacement, in whole or quarter samples.
struct Point {
    int x;
    int y;

    bool operator==(const Point&) const = default;
    Point operator+(Point other) const { return {x + other.x, y + other.y}; }
    Point operator-(Point other) const { return {x - other.x, y - other.y}; }
};

/// A rectangle of displacements, bounds included.
struct SearchWindow {
    Point low{};
    Point high{};

    static SearchWindow Around(Point centre, Point reach) { return {centre - reach, centre + reach}; }
    bool Contains(Point p) const { return (p.x >= low.x) & (p.x <= high.x) & (p.y >= low.y) & (p.y <= high.y); }
    SearchWindow ClippedTo(const SearchWindow& limits) const {
        return {{std::max(low.x, limits.low.x), std::max(low.y, limits.low.y)},
                {std::min(high.x, limits.high.x), std::min(high.y, limits.high.y)}};
    }
};

inline constexpr int kMaxDisplacement = 127;

/// The whole-sample vectors with which the macroblock at (`x`, `y`) keeps at least `overlap` rows and columns inside
/// the picture.
inline SearchWindow VectorLimits(int x, int y, const PictureFormat& format, int overlap = 1) {
    const SearchWindow inPicture = {{overlap - 16 * (x + 1), overlap - 16 * (y + 1)},
                                    {format.width - 16 * x - overlap, format.height - 16 * y - overlap}};
    return inPicture.ClippedTo(SearchWindow::Around({}, {kMaxDisplacement, kMaxDisplacement}));
}

template <class Sample>
struct H264EncMEParams {
    const Sample* source = nullptr;
    ptrdiff_t sourceStride = 0;
    const Sample* reference = nullptr;  ///< The block's own place in the reference picture.
    ptrdiff_t referenceStride = 0;
    const ReferencePlanes<Sample>* planes = nullptr;  ///< That picture; only refinement needs it.
    int width = 16;
    int height = 16;
    H264EncMV predictor;
    int lambda = 1;
    SearchWindow limits;
};

/// One point of a search pattern. `direction` numbers the points of the patterns that are descended, from 1.
struct PatternPoint {
    int8_t x;
    int8_t y;
    uint8_t direction = 1;
};

using Pattern = std::span<const PatternPoint>;

/// Call the stages in their order. Of vectors that cost the same, the one tried first wins.
template <class Sample>
class MotionSearch {
public:
    /// All three must outlive it.
    MotionSearch(const H264EncMEParams<Sample>& block, const SearchSettings& settings,
                 const primitives::BlockCostKernels<Sample>& kernels)
        : block_(block),
          settings_(settings),
          kernels_(kernels),
          shape_(primitives::BlockShape(block.width, block.height)),
          lengthsX_(LengthsFrom(block.predictor.x)),
          lengthsY_(LengthsFrom(block.predictor.y)),
          limits_(block.limits) {}

    /// Notes a vector to start from, rounded to whole samples; 16 at most.
    void AddStartCandidate(H264EncMV vector) {
        const Point point = {std::clamp((vector.x + 2) >> 2, limits_.low.x, limits_.high.x),
                             std::clamp((vector.y + 2) >> 2, limits_.low.y, limits_.high.y)};
        // Most are repeats. One that the small table has forgotten is merely measured again.
        const int key = (point.y + 2 * kMaxDisplacement) * 1024 + point.x;
        int& known = recentCandidates_[4 * (point.y & 3) + (point.x & 3)];
        candidates_[candidateCount_] = point;
        candidateCount_ += known != key;
        known = key;
    }
    /// There must be at least one.
    void TryStartCandidates();
    void SearchWholeSamples();
    void SubPelRefine();

    H264EncMV BestMV() const { return MakeMV(best_.x * unit_, best_.y * unit_); }
    Cost BestCost() const { return bestCost_; }

private:
    static constexpr int kMaxPoints = 16;

    /// Points that are measured together.
    struct Batch {
        std::array<Point, kMaxPoints> points;
        std::array<const Sample*, 2 * kMaxPoints> blocks;  // Two for each point in quarter samples.
        std::array<unsigned, kMaxPoints> ranks;            // Of the vectors alone.
    };

    // The lengths of the differences from a predictor. One so far out that they would leave the table is drawn in.
    static const uint8_t* LengthsFrom(int predictor) {
        constexpr int kLimit = kMaxTabledDifference - 4 * (kMaxDisplacement + 1);
        return &kMVDBitLength[kMaxTabledDifference - std::clamp(predictor, -kLimit, kLimit)];
    }
    /// Orders points by their cost, and then by their index.
    static unsigned Rank(Cost cost, int index) { return cost * kMaxPoints + index; }
    Cost VectorCost(Point point) const {
        return block_.lambda * (lengthsX_[point.x * unit_] + lengthsY_[point.y * unit_]);
    }
    const Sample* BlockAt(Point point) const { return block_.reference + point.y * block_.referenceStride + point.x; }
    Cost Satd(Point quarterSamples) const;
    template <int kUnit>
    void Add(Batch& batch, int index, Point point) const;
    template <int kUnit>
    int KeepBest(const Batch& batch, int count);
    int Keep(unsigned cheapest, const Point* points);
    template <int kUnit>
    int PassIn(Pattern pattern, Point centre, Point step);

    template <int kUnit>
    bool CanMeasureSquareAtOnce(Point step) const;
    template <int kUnit>
    int PassSquareAtOnce(int step);
    template <int kUnit, class Pass>
    int PassInsideWindow(Point step);
    template <int kUnit, int kDirection, bool kDiamonds = false>
    int PassAfterMove(Point step);
    template <int kUnit, bool kDiamonds = false>
    int PassAfterMove(int direction, Point step);
    template <int kUnit>
    void DescendBySquares(Point step = {1, 1});
    int Pass(Pattern pattern, Point centre, Point step = {1, 1}) {
        return unit_ == 4 ? PassIn<4>(pattern, centre, step) : PassIn<1>(pattern, centre, step);
    }
    void Try(Point point);
    void TryWholeWindow();
    template <int kUnit>
    void DescendByDiamonds();
    void Repeat(Pattern pattern, Point step = {1, 1});

    bool PreSearchSuffices();
    void RunMethod(Point range);
    void SearchLines(Point range);
    void SearchMultiHexagon(Point range);
    void SearchTriangle();
    void ExtendWindow();

    const H264EncMEParams<Sample>& block_;
    const SearchSettings& settings_;
    const primitives::BlockCostKernels<Sample>& kernels_;
    int shape_;
    const uint8_t* lengthsX_;  // Of the codes of the differences from the predictor, by quarter-sample component.
    const uint8_t* lengthsY_;

    SearchWindow limits_;  // A copy of the block's, which the stores of candidates cannot overwrite.
    std::array<Point, kMaxPoints> candidates_;
    std::array<const Sample*, kMaxPoints> candidateBlocks_;
    std::array<int, 16> recentCandidates_{};
    int candidateCount_ = 0;
    int unit_ = 4;  // Of `window_` and `best_`, in quarter samples.
    SearchWindow window_;
    Point best_{};
    Cost bestCost_ = kNoCost;
};

}  // namespace qre::h264::enc
