/*
 * Finds the motion vector of a block at least cost, where cost is the difference of samples plus
 * lambda times the coded length of the vector. TryStartCandidates picks the cheapest start,
 * SearchWholeSamples moves it through a window by the chosen method, and SubPelRefine then goes on
 * in quarter samples, so they run in that order. They share `best_`, `bestCost_` and `window_`: a
 * pass measures the points of a pattern that lie in the window and replaces the best only when one
 * is strictly cheaper. The direction that a pass returns tells a descent which points are new, and
 * 0 ends it.
 */
#include "core/h264enc/motion/motion_search.h"

#include "core/h264enc/motion/triangle_search.h"
#include "primitives/h264/half_sample_planes.h"

namespace qre::h264::enc {
namespace {

// clang-format off
// Clockwise from the upper left; the first comes again, so that the points ahead of any move lie together.
constexpr PatternPoint kSquare[] = {{-1, -1, 1}, {0, -1, 2}, {1, -1, 3}, {1, 0, 4}, {1, 1, 5}, {0, 1, 6}, {-1, 1, 7},
                                    {-1, 0, 8}, {-1, -1, 1}};
// A move to the upper left makes directions 7, 8, 1, 2 and 3 new, a run that wraps past the end of
// `kSquare`, so it is listed apart instead of being a slice.
constexpr PatternPoint kSquareAfterUpperLeft[] = {kSquare[0], kSquare[1], kSquare[2], kSquare[6], kSquare[7]};
constexpr PatternPoint kDiamond[] = {{-1, 0, 1}, {0, -1, 2}, {1, 0, 3}, {0, 1, 4}, {-1, 0, 1}};
// After a move to the left, the point to the right is the old centre, so left, up and down remain.
constexpr PatternPoint kDiamondAfterLeft[] = {kDiamond[0], kDiamond[1], kDiamond[3]};

// The points to try at first, then those that are new after a move in each direction.
constexpr Pattern kSquareDescent[] = {{kSquare, 8}, kSquareAfterUpperLeft, {kSquare, 3}, {kSquare, 5}, {kSquare + 2, 3},
                                      {kSquare + 2, 5}, {kSquare + 4, 3}, {kSquare + 4, 5}, {kSquare + 6, 3}};
// Indexed by the direction of the last move, with 0 for the first pass. After a move down (4), the
// slice from `kDiamond + 2` gives right, down and, through the repeated first point, left.
constexpr Pattern kDiamondDescent[] = {{kDiamond, 4}, kDiamondAfterLeft, {kDiamond, 3}, {kDiamond + 1, 3},
                                       {kDiamond + 2, 3}};

// The points of a pass, for the passes that are unrolled when compiled.
template <int kDirection, bool kDiamonds>
struct DescentPass {
    static constexpr Pattern kPoints = kDiamonds ? kDiamondDescent[kDirection] : kSquareDescent[kDirection];
};

// The first pass of a square descent where the window cuts off the column `kColumn` and the row `kRow` (-1 or 1, or 0
// for none), in the order of the whole square.
template <int kColumn, int kRow>
struct CutSquarePass {
    // Built at compile time so that the array holds exactly the points that remain: five when one
    // side is cut, three at a corner. With column -1 and row -1 cut, (1, 0), (1, 1) and (0, 1) are
    // left.
    static constexpr auto kPoints = [] {
        constexpr auto kept = [](PatternPoint point) {
            return (kColumn == 0 || point.x != kColumn) && (kRow == 0 || point.y != kRow);
        };
        constexpr int kCount = [&] {
            int count = 0;
            for (int i = 0; i < 8; ++i) count += kept(kSquare[i]);
            return count;
        }();
        // The points keep their `direction` from `kSquare`, so a descent can go on from a cut pass
        // as from a whole one.
        std::array<PatternPoint, kCount> points{};
        int count = 0;
        for (int i = 0; i < 8; ++i) {
            if (kept(kSquare[i])) points[count++] = kSquare[i];
        }
        return points;
    }();
};

// The eight neighbours, from the one above clockwise to the upper left. Equal costs go to the
// earlier point, so this order decides ties differently from `kSquare` itself.
constexpr Pattern kRing = {kSquare + 1, 8};
constexpr Pattern kSmallDiamond = {kDiamond + 1, 4};
constexpr PatternPoint kCentre[] = {{0, 0}};
// A step with one component 0 flattens this diagonal pair: {8, 0} gives the points 8 to the left
// and 8 to the right.
constexpr PatternPoint kBothSides[] = {{-1, -1}, {1, 1}};
constexpr PatternPoint kCross[] = {{0, -1}, {-1, 0}, {0, 1}, {1, 0}};
constexpr PatternPoint kCorners[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
constexpr PatternPoint kSquareByRows[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
constexpr PatternPoint kLargeDiamond[] = {{-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}, {-2, 0}};
constexpr PatternPoint kHexagon[] = {{-1, -2}, {1, -2}, {2, 0}, {1, 2}, {-1, 2}, {-2, 0}};
constexpr PatternPoint kLargeHexagon[] = {{0, -4}, {2, -3}, {4, -2}, {4, -1}, {4, 0}, {4, 1}, {4, 2}, {2, 3},
                                          {0, 4}, {-2, 3}, {-4, 2}, {-4, 1}, {-4, 0}, {-4, -1}, {-4, -2}, {-2, -3}};
constexpr PatternPoint kRowOfEight[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
// clang-format on

// One axis of a search window that moves on.
struct Extension {
    // The centre is where the next search starts; low and high are inclusive.
    int centre;
    int low;
    int high;
};

// Beyond the edge on `side` (-1 or 1) of low..high, without what was searched already unless `overlaps`.
Extension Beyond(int low, int high, int side, int distance, int reach, bool overlaps) {
    // For low..high of -16..16, side 1, distance 4 and reach 8, the centre is 20 and the new range
    // 17..28, or 12..28 if it overlaps.
    const int centre = side < 0 ? low - distance : high + distance;
    return {centre, side > 0 && !overlaps ? high + 1 : centre - reach,
            side < 0 && !overlaps ? low - 1 : centre + reach};
}

Extension Around(int centre, int reach) {
    return {centre, centre - reach, centre + reach};
}

}  // namespace

// The cost in transformed differences of a quarter-sample place, without the vector's bits. The
// prediction is the average of the two blocks that `QuarterSampleOffsets` names, written with a
// stride of 16 so that the largest block, 16x16, fills the buffer.
template <class Sample>
Cost MotionSearch<Sample>::Satd(Point quarterSamples) const {
    const auto [first, second] = block_.planes->QuarterSampleOffsets(quarterSamples.x, quarterSamples.y);
    alignas(32) std::array<Sample, 256> prediction;
    // Widths 4, 8 and 16 give the indices 0, 1 and 2.
    const auto average = primitives::h264::HalfSamples<Sample>().average[block_.width / 8];
    average(prediction.data(), 16, block_.reference + first, block_.reference + second, block_.referenceStride,
            block_.height);
    return kernels_.satd[shape_](block_.source, block_.sourceStride, prediction.data(), 16);
}

// Puts a point in the batch with its vector cost already ranked, so that KeepBest has just the
// error to add. `kUnit` is the number of quarter samples in one unit of `point`: 4 for whole
// samples, 1 for quarter samples.
template <class Sample>
template <int kUnit>
[[gnu::always_inline]] inline void MotionSearch<Sample>::Add(Batch& batch, int index, Point point) const {
    batch.points[index] = point;
    // The length tables are indexed in quarter samples, so a whole-sample x of 3 reads entry 12.
    // The index is signed because vectors can be negative.
    batch.ranks[index] = Rank(block_.lambda * (lengthsX_[kUnit * static_cast<ptrdiff_t>(point.x)] +
                                               lengthsY_[kUnit * static_cast<ptrdiff_t>(point.y)]),
                              index);
    if constexpr (kUnit == 4) {
        batch.blocks[index] = BlockAt(point);
    } else {
        // A quarter-sample point takes two entries, at 2i and 2i + 1, since the kernel for
        // averages reads its blocks in pairs.
        const auto [first, second] = block_.planes->QuarterSampleOffsets(point.x, point.y);
        batch.blocks[2 * index] = block_.reference + first;
        batch.blocks[2 * index + 1] = block_.reference + second;
    }
}

// Returns the index of the point that became the best one, or -1.
template <class Sample>
inline int MotionSearch<Sample>::Keep(unsigned cheapest, const Point* points) {
    // A rank holds the cost times `kMaxPoints` plus the index, so division gives back the cost and
    // the remainder the point. Taking the least rank thus also settles equal costs in favour of
    // the lower index.
    const auto cost = static_cast<Cost>(cheapest / kMaxPoints);
    // An equal cost does not move the best point. Each move of a descent therefore lowers the cost
    // strictly, which is what makes the loops end.
    if (cost >= bestCost_) return -1;
    best_ = points[cheapest % kMaxPoints];
    bestCost_ = cost;
    return static_cast<int>(cheapest % kMaxPoints);
}

// Measures the whole batch, then chooses from it. Returns the index in the batch, not in the
// pattern, or -1 if the batch is empty or nothing improved.
template <class Sample>
template <int kUnit>
[[gnu::always_inline]] inline int MotionSearch<Sample>::KeepBest(const Batch& batch, int count) {
    if (count <= 0) return -1;
    std::array<int, kMaxPoints> errors;
    // Whole-sample passes use SAD even when the metric is SATD; SearchWholeSamples converts the
    // cost afterwards.
    if (kUnit == 1 && settings_.metric == SearchMetric::Satd) {
        for (int i = 0; i < count; ++i) errors[i] = Satd(batch.points[i]);
    } else {
        const auto measure = (kUnit == 4 ? kernels_.sadOfMany : kernels_.sadOfManyAverages)[shape_];
        measure(block_.source, block_.sourceStride, batch.blocks.data(), block_.referenceStride, count, errors.data());
    }
    // A rank below this limit means a cost of at most `goodEnough`, at which the loop stops and
    // later points are ignored, even cheaper ones. With `goodEnough` 38 and costs 50, 37, 20, the
    // second point wins. A limit of 0 makes the loop see every point.
    const unsigned goodEnough = kUnit == 4 && bestCost_ != kNoCost ? Rank(settings_.goodEnough + 1, 0) : 0;
    unsigned cheapest = UINT32_MAX;
    for (int i = 0; i < count && cheapest >= goodEnough; ++i)
        cheapest = std::min(cheapest, Rank(errors[i], 0) + batch.ranks[i]);
    return Keep(cheapest, batch.points.data());
}

// Tries the points of `pattern` that lie in the window, and returns the direction of the new best one, or 0.
template <class Sample>
template <int kUnit>
int MotionSearch<Sample>::PassIn(Pattern pattern, Point centre, Point step) {
    // A cost that is already good enough ends the whole-sample descent here, because 0 tells the
    // caller that nothing moved.
    if (kUnit == 4 && bestCost_ <= settings_.goodEnough) return 0;
    Batch batch;
    // Points outside the window are left out of the batch, so the winner's index no longer matches
    // the pattern and its direction has to be kept beside it.
    std::array<uint8_t, kMaxPoints> directions;
    int count = 0;
    for (const PatternPoint offset : pattern) {
        const Point point = {centre.x + offset.x * step.x, centre.y + offset.y * step.y};
        if (!window_.Contains(point)) continue;
        directions[count] = offset.direction;
        Add<kUnit>(batch, count++, point);
    }
    const int winner = KeepBest<kUnit>(batch, count);
    return winner < 0 ? 0 : directions[winner];
}

// Most of a search's work is the first pass of a square descent for a whole macroblock, which has kernels of its own.
// `kUnit` is that of the stage that calls, so that the checks of the other fall away.
template <class Sample>
template <int kUnit>
[[gnu::always_inline]] inline bool MotionSearch<Sample>::CanMeasureSquareAtOnce(Point step) const {
    // The pass at once looks at all eight points without stopping early. With `goodEnough` at 0
    // that gives the same choice, as the first point of cost 0 also has the lowest rank; with a
    // higher limit it could differ.
    if (shape_ != primitives::BlockShape(16, 16) || settings_.goodEnough > 0) return false;
    // The quarter-sample kernel starts from a whole sample, so both coordinates must be multiples
    // of 4. After a half-sample pass has moved the best point, the ordinary pass is taken.
    if (kUnit == 1) return settings_.metric != SearchMetric::Satd && (best_.x | best_.y) % 4 == 0;
    // The kernels are looked up by a single step, and some steps may have none. The window is a
    // rectangle, so if two opposite corners of the square lie in it, all eight points do.
    return step.x == step.y && step.x < std::ssize(kernels_.sadAround16x16) &&
           kernels_.sadAround16x16[step.x] != nullptr && window_.Contains(best_ - step) &&
           window_.Contains(best_ + step);
}

// Requires that CanMeasureSquareAtOnce has agreed, since nothing is checked against the window
// here. The errors come in the order of `kSquare`.
template <class Sample>
template <int kUnit>
[[gnu::always_inline]] inline int MotionSearch<Sample>::PassSquareAtOnce(int step) {
    std::array<int, 8> errors;
    if constexpr (kUnit == 4) {
        kernels_.sadAround16x16[step](block_.source, block_.sourceStride, BlockAt(best_), block_.referenceStride,
                                      errors.data());
    } else {
        // The centre is a whole sample, so the shift loses nothing: -8 becomes -2.
        const Sample* centre = BlockAt({best_.x >> 2, best_.y >> 2});
        kernels_.sadOfQuartersAround16x16(
            block_.source, block_.sourceStride, centre, centre + block_.planes->QuarterSampleOffsets(2, 0)[0],
            centre + block_.planes->QuarterSampleOffsets(0, 2)[0], block_.referenceStride, errors.data());
    }
    // The square spans three columns and three rows, whose parts of the vector cost are looked up once.
    std::array<Cost, 3> columnCosts;
    std::array<Cost, 3> rowCosts;
    for (int i = 0; i < 3; ++i) {
        columnCosts[i] = block_.lambda * lengthsX_[kUnit * static_cast<ptrdiff_t>(best_.x + (i - 1) * step)];
        rowCosts[i] = block_.lambda * lengthsY_[kUnit * static_cast<ptrdiff_t>(best_.y + (i - 1) * step)];
    }
    unsigned cheapest = UINT32_MAX;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const Cost vectorCost = columnCosts[kSquare[i].x + 1] + rowCosts[kSquare[i].y + 1];
        cheapest = std::min(cheapest, Rank(errors[i] + vectorCost, i));
    }
    const auto cost = static_cast<Cost>(cheapest / kMaxPoints);
    if (cost >= bestCost_) return 0;
    const int winner = static_cast<int>(cheapest % kMaxPoints);
    best_ = {best_.x + kSquare[winner].x * step, best_.y + kSquare[winner].y * step};
    bestCost_ = cost;
    // The direction of `kSquare[i]` is i + 1, so this is the same value that the other passes
    // return.
    return winner + 1;
}

// A pass whose points all lie in the window, which is most of them, measured by SAD: the points are known when this is
// compiled, so their blocks and the parts of their vector costs are found by column and row, without a batch. Chooses
// as `KeepBest` does.
template <class Sample>
template <int kUnit, class Pass>
[[gnu::always_inline]] inline int MotionSearch<Sample>::PassInsideWindow(Point step) {
    constexpr auto& kPattern = Pass::kPoints;
    constexpr int kCount = static_cast<int>(kPattern.size());
    constexpr int kPerPoint = kUnit == 4 ? 1 : 2;
    // A copy, because all points and the final move are relative to the place where the pass
    // began.
    const Point centre = best_;
    std::array<Cost, 3> columnCosts;
    std::array<Cost, 3> rowCosts;
    for (int i = 0; i < 3; ++i) {
        columnCosts[i] = block_.lambda * lengthsX_[kUnit * static_cast<ptrdiff_t>(centre.x + (i - 1) * step.x)];
        rowCosts[i] = block_.lambda * lengthsY_[kUnit * static_cast<ptrdiff_t>(centre.y + (i - 1) * step.y)];
    }
    std::array<const Sample*, kPerPoint * kCount> blocks;
    if constexpr (kUnit == 4) {
        const Sample* centreBlock = BlockAt(centre);
        const ptrdiff_t rowStep = step.y * block_.referenceStride;
#pragma GCC unroll 8
        // Whole-sample blocks differ from the centre's by a fixed offset per row and per column,
        // so one address serves for all.
        for (int i = 0; i < kCount; ++i) blocks[i] = centreBlock + kPattern[i].y * rowStep + kPattern[i].x * step.x;
    } else {
        // A quarter-sample place is a whole-sample one and a fraction, each of which its column and its row give.
        std::array<ptrdiff_t, 3> columnWholes;
        std::array<int, 3> columnFractions;
        std::array<ptrdiff_t, 3> rowWholes;
        std::array<int, 3> rowFractions;
        for (int i = 0; i < 3; ++i) {
            const int x = centre.x + (i - 1) * step.x;
            const int y = centre.y + (i - 1) * step.y;
            // The shift rounds down and the mask is never negative, so the two parts agree for
            // negative places as well: -5 is whole sample -2 and fraction 3.
            columnWholes[i] = x >> 2;
            columnFractions[i] = x & 3;
            rowWholes[i] = (y >> 2) * block_.referenceStride;
            rowFractions[i] = y & 3;
        }
#pragma GCC unroll 8
        for (int i = 0; i < kCount; ++i) {
            const int column = kPattern[i].x + 1;
            const int row = kPattern[i].y + 1;
            const Sample* whole = block_.reference + rowWholes[row] + columnWholes[column];
            const auto [first, second] =
                block_.planes->QuarterSampleOffsets(columnFractions[column], rowFractions[row]);
            blocks[2 * i] = whole + first;
            blocks[2 * i + 1] = whole + second;
        }
    }
    std::array<int, kCount> errors;
    const auto measure = (kUnit == 4 ? kernels_.sadOfMany : kernels_.sadOfManyAverages)[shape_];
    measure(block_.source, block_.sourceStride, blocks.data(), block_.referenceStride, kCount, errors.data());
    // The limit must be the same as in KeepBest, or the result would depend on whether the window
    // happened to cut the pattern.
    const unsigned goodEnough = kUnit == 4 && bestCost_ != kNoCost ? Rank(settings_.goodEnough + 1, 0) : 0;
    unsigned cheapest = UINT32_MAX;
    for (int i = 0; i < kCount && cheapest >= goodEnough; ++i) {
        const Cost vectorCost = columnCosts[kPattern[i].x + 1] + rowCosts[kPattern[i].y + 1];
        cheapest = std::min(cheapest, Rank(errors[i] + vectorCost, i));
    }
    const auto cost = static_cast<Cost>(cheapest / kMaxPoints);
    if (cost >= bestCost_) return 0;
    const PatternPoint winner = kPattern[cheapest % kMaxPoints];
    best_ = {centre.x + winner.x * step.x, centre.y + winner.y * step.y};
    bestCost_ = cost;
    return winner.direction;
}

// `PassIn` for the points of a square or diamond descent that are new after a move in `kDirection`, or for the whole
// square or diamond, unrolled: the window is looked at once per column and row of the square.
template <class Sample>
template <int kUnit, int kDirection, bool kDiamonds>
int MotionSearch<Sample>::PassAfterMove(Point step) {
    if (kUnit == 4 && bestCost_ <= settings_.goodEnough) return 0;
    constexpr Pattern kPattern = kDiamonds ? kDiamondDescent[kDirection] : kSquareDescent[kDirection];
    const Point centre = best_;
    // Both comparisons are always made, which leaves no branch between them.
    const auto inside = [](int value, int low, int high) -> bool { return (value >= low) & (value <= high); };
    const std::array<bool, 3> columns = {inside(centre.x - step.x, window_.low.x, window_.high.x),
                                         inside(centre.x, window_.low.x, window_.high.x),
                                         inside(centre.x + step.x, window_.low.x, window_.high.x)};
    const std::array<bool, 3> rows = {inside(centre.y - step.y, window_.low.y, window_.high.y),
                                      inside(centre.y, window_.low.y, window_.high.y),
                                      inside(centre.y + step.y, window_.low.y, window_.high.y)};
    // PassInsideWindow measures by SAD alone, so quarter-sample passes judged by SATD go on to the
    // batch below.
    if (kUnit == 4 || settings_.metric != SearchMetric::Satd) {
        bool allInside = true;
#pragma GCC unroll 8
        for (const PatternPoint offset : kPattern) allInside &= columns[offset.x + 1] && rows[offset.y + 1];
        if (allInside) return PassInsideWindow<kUnit, DescentPass<kDirection, kDiamonds>>(step);
        if constexpr (kUnit == 4 && kDirection == 0 && !kDiamonds) {
            // A first pass that the window cuts at one side or at a corner.
            const int column = !columns[0] ? -1 : !columns[2] ? 1 : 0;
            const int row = !rows[0] ? -1 : !rows[2] ? 1 : 0;
            // CutSquarePass drops one outer column, one outer row or both. The centre's own column
            // and row must therefore be inside, and a window cut on two opposite sides is left to
            // the batch.
            if (columns[1] && rows[1] && (columns[0] || columns[2]) && (rows[0] || rows[2])) {
                // Numbers the cuts row by row: column 1 and row -1 give 2, the upper right corner.
                // Case 4 would mean no cut at all, which has returned above.
                switch (3 * (row + 1) + column + 1) {
                    case 0: return PassInsideWindow<kUnit, CutSquarePass<-1, -1>>(step);
                    case 1: return PassInsideWindow<kUnit, CutSquarePass<0, -1>>(step);
                    case 2: return PassInsideWindow<kUnit, CutSquarePass<1, -1>>(step);
                    case 3: return PassInsideWindow<kUnit, CutSquarePass<-1, 0>>(step);
                    case 5: return PassInsideWindow<kUnit, CutSquarePass<1, 0>>(step);
                    case 6: return PassInsideWindow<kUnit, CutSquarePass<-1, 1>>(step);
                    case 7: return PassInsideWindow<kUnit, CutSquarePass<0, 1>>(step);
                    case 8: return PassInsideWindow<kUnit, CutSquarePass<1, 1>>(step);
                    default: break;
                }
            }
        }
    }
    Batch batch;
    std::array<int, kMaxPoints> directions;
    int count = 0;
#pragma GCC unroll 8
    for (const PatternPoint offset : kPattern) {
        if (!columns[offset.x + 1] || !rows[offset.y + 1]) continue;
        directions[count] = offset.direction;
        Add<kUnit>(batch, count++, {centre.x + offset.x * step.x, centre.y + offset.y * step.y});
    }
    const int winner = KeepBest<kUnit>(batch, count);
    return winner < 0 ? 0 : directions[winner];
}

// Turns the direction found at run time into a template argument, so that each kind of pass is
// compiled with its own points. The callers stop at 0, so the default stands for the last
// direction, 4 or 8.
template <class Sample>
template <int kUnit, bool kDiamonds>
int MotionSearch<Sample>::PassAfterMove(int direction, Point step) {
    if constexpr (kDiamonds) {
        switch (direction) {
            case 1: return PassAfterMove<kUnit, 1, true>(step);
            case 2: return PassAfterMove<kUnit, 2, true>(step);
            case 3: return PassAfterMove<kUnit, 3, true>(step);
            default: return PassAfterMove<kUnit, 4, true>(step);
        }
    }
    switch (direction) {
        case 1: return PassAfterMove<kUnit, 1>(step);
        case 2: return PassAfterMove<kUnit, 2>(step);
        case 3: return PassAfterMove<kUnit, 3>(step);
        case 4: return PassAfterMove<kUnit, 4>(step);
        case 5: return PassAfterMove<kUnit, 5>(step);
        case 6: return PassAfterMove<kUnit, 6>(step);
        case 7: return PassAfterMove<kUnit, 7>(step);
        default: return PassAfterMove<kUnit, 8>(step);
    }
}

template <class Sample>
template <int kUnit>
[[gnu::always_inline]] inline void MotionSearch<Sample>::DescendBySquares(Point step) {
    // The first pass tries all eight points at distance `step`; each later one tries just the
    // three or five that the last move made new. The step does not shrink, so a finer search needs
    // another call.
    int direction =
        CanMeasureSquareAtOnce<kUnit>(step) ? PassSquareAtOnce<kUnit>(step.x) : PassAfterMove<kUnit, 0>(step);
    while (direction != 0) direction = PassAfterMove<kUnit>(direction, step);
}

template <class Sample>
void MotionSearch<Sample>::Try(Point point) {
    Pass(kCentre, point);
}

template <class Sample>
void MotionSearch<Sample>::TryWholeWindow() {
    for (int y = window_.low.y; y <= window_.high.y; ++y) {
        // A row is taken eight points at a time and PassIn drops those past the right edge. A row
        // from -16 to 16 has 33 points and takes five passes, the last with one point.
        for (int x = window_.low.x; x <= window_.high.x; x += std::size(kRowOfEight)) Pass(kRowOfEight, {x, y});
    }
}

template <class Sample>
template <int kUnit>
void MotionSearch<Sample>::DescendByDiamonds() {
    int direction = PassAfterMove<kUnit, 0, true>({1, 1});
    while (direction != 0) direction = PassAfterMove<kUnit, true>(direction, {1, 1});
}

// Repeats a pattern around the best point until nothing improves. Unlike the descents it measures
// all points again after a move, so it works for any pattern.
template <class Sample>
void MotionSearch<Sample>::Repeat(Pattern pattern, Point step) {
    while (Pass(pattern, best_, step) != 0) {
    }
}

// The first stage: nothing is known yet that could end it early, so every candidate is measured and the cheapest kept.
template <class Sample>
void MotionSearch<Sample>::TryStartCandidates() {
    const int count = candidateCount_;
    const Sample* reference = block_.reference;
    const ptrdiff_t stride = block_.referenceStride;
    for (int i = 0; i < count; ++i) {
        // Candidates are in whole samples, whatever the later stages use.
        const Sample* block = reference + candidates_[i].y * stride + candidates_[i].x;
        asm("" : "+r"(block));  // Scalar: vectors would have to emulate the 64-bit multiplication.
        candidateBlocks_[i] = block;
    }
    std::array<int, kMaxPoints> errors;
    kernels_.sadOfMany[shape_](block_.source, block_.sourceStride, candidateBlocks_.data(), stride, count,
                               errors.data());
    const int lambda = block_.lambda;
    unsigned cheapest = UINT32_MAX;
    for (int i = 0; i < count; ++i) {
        const ptrdiff_t x = candidates_[i].x;
        const ptrdiff_t y = candidates_[i].y;
        // The candidate's index goes into the rank, so of equally cheap candidates the one added
        // first wins.
        cheapest = std::min(cheapest, Rank(errors[i] + lambda * (lengthsX_[4 * x] + lengthsY_[4 * y]), i));
    }
    Keep(cheapest, candidates_.data());
}

template <class Sample>
void MotionSearch<Sample>::SearchWholeSamples() {
    // If the pre-search suffices, the chosen method and the extension are skipped. Otherwise the
    // point it reached is kept, and the window is laid around that point instead of the original
    // start.
    if (!settings_.coarsePreSearch || !PreSearchSuffices()) {
        const Point range = {settings_.rangeX, settings_.rangeY};
        window_ = SearchWindow::Around(best_, range).ClippedTo(block_.limits);
        RunMethod(range);
        if (settings_.extendWindow) ExtendWindow();
    }
    if (settings_.metric != SearchMetric::Satd) return;
    // The search so far compared SADs. Without this the quarter-sample stage would compare its
    // SATD costs with a SAD.
    bestCost_ = kernels_.satd[shape_](block_.source, block_.sourceStride, BlockAt(best_), block_.referenceStride) +
                VectorCost(best_);
}

// Judges whether the start is already a local best: tries the eight points 3 away, then descends
// by single steps, and is content if the result lies within 1 of the start in both directions.
template <class Sample>
bool MotionSearch<Sample>::PreSearchSuffices() {
    const Point start = best_;
    window_ = SearchWindow::Around(start, {3, 3}).ClippedTo(block_.limits);
    // This can move once at most: the new points after a move lie 6 from the start in some
    // direction, outside the window of 3.
    DescendBySquares<4>({3, 3});
    DescendBySquares<4>();
    return SearchWindow::Around(start, {1, 1}).Contains(best_);
}

template <class Sample>
void MotionSearch<Sample>::RunMethod(Point range) {
    switch (settings_.method) {
        case SearchMethod::Full: TryWholeWindow(); break;
        case SearchMethod::LogarithmicCross:
            // A range of 16 gives steps of 8, 4 and 2, and a range of 24 the same. The minimum of
            // 4 ensures at least the step of 2; the square after the loop covers step 1.
            for (int step = std::bit_floor<unsigned>(std::max({range.x, range.y, 4})) / 2; step > 1; step /= 2) {
                Repeat(kCross, {step, step});
            }
            Pass(kSquareByRows, best_);
            break;
        case SearchMethod::SquareSteps:
            // Both steps are halved together until either is 0: a range of 16 by 8 gives 16 by 8,
            // 8 by 4, 4 by 2 and 2 by 1.
            for (Point step = range; step.x > 0 && step.y > 0; step = {step.x / 2, step.y / 2})
                DescendBySquares<4>(step);
            break;
        case SearchMethod::LargeDiamond:
            // The step follows the window after clipping: 33 by 33 points give (32 + 32) / 4 = 16,
            // then 8, 4, 2 and 1.
            for (int step = (window_.high.x - window_.low.x + window_.high.y - window_.low.y) / 4; step > 0;
                 step /= 2) {
                Repeat(kLargeDiamond, {step, step});
            }
            Pass(kSmallDiamond, best_);
            break;
        case SearchMethod::Lines: SearchLines(range); break;
        case SearchMethod::LogarithmicLines:
            // The horizontal search ends at step 1 before the vertical one starts, so the vertical
            // one runs in the best column found.
            for (int step = range.x; step > 0; step /= 2) Repeat(kBothSides, {step, 0});
            for (int step = range.y; step > 0; step /= 2) Repeat(kBothSides, {0, step});
            break;
        case SearchMethod::MultiHexagon: SearchMultiHexagon(range); break;
        case SearchMethod::Triangle: SearchTriangle(); break;
        case SearchMethod::DiamondDescent: DescendByDiamonds<4>(); break;
        default: DescendBySquares<4>();
    }
}

// Every other point of the row without vertical motion, then of the best column.
template <class Sample>
void MotionSearch<Sample>::SearchLines(Point range) {
    // The start is copied because Try moves `best_` while the lines are still being walked.
    const Point start = best_;
    // The row is the one at y = 0, not the start's own. With a start at x = 3 and a range of 16 it
    // tries -13, -11 and so on up to 17.
    for (int x = start.x - range.x; x < start.x + range.x; x += 2) Try({x, 0});
    const int column = best_.x;
    for (int y = start.y - range.y; y < start.y + range.y; y += 2) Try({column, y});
}

template <class Sample>
void MotionSearch<Sample>::SearchMultiHexagon(Point range) {
    // How many times the area must be doubled to reach 16x16: 0 for 16x16, 2 for 8x8, 4 for 4x4.
    // It scales the limits, so the good cost is 1000, 250 and 62 for these.
    const int areaShift = std::countr_zero(256U / (block_.width * block_.height));
    const Cost goodCost = 1000 >> areaShift;
    // Leaves out 4x4 blocks, which go straight to the small patterns below.
    if (block_.width + block_.height > 8) {
        if (bestCost_ < goodCost) return;
        Pass(kRing, best_);
        // The wide search is for blocks that are still dear: above 800 for 16x16, 3500 for 16x8
        // and 1750 for 8x8.
        if (bestCost_ > (areaShift == 0 ? 800 : 7000 >> areaShift)) {
            // The arms of the cross start from this fixed point, at distances 1, 3, 5 and so on to
            // the edge of the window, even if a point on one arm becomes the best.
            const Point crossing = best_;
            for (const Point direction : {Point{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                for (Point point = crossing + direction; window_.Contains(point); point = point + direction + direction)
                    Try(point);
            }
            const Point centre = best_;
            // The hexagon's farthest points are 4 from its centre, so a range of 16 with scales 1
            // to 4 reaches distances of 4, 8, 12 and 16.
            for (int scale = 1; scale <= std::max(range.x, range.y) / 4; ++scale)
                Pass(kLargeHexagon, centre, {scale, scale});
        }
        // Looks around the first start candidate again, as the search may have left it far behind.
        Pass(kRing, candidates_[0]);
    }
    // Asked again because the wide passes may have brought the cost down; for 4x4 blocks this is
    // the first check.
    if (bestCost_ < goodCost) return;
    Repeat(kHexagon);
    Repeat(kSmallDiamond);
    Pass(kCorners, best_);
}

template <class Sample>
void MotionSearch<Sample>::SearchTriangle() {
    // The cost is made up as in the other whole-sample passes, SAD and vector bits, so the ring
    // pass below can be compared with what the triangle found.
    const auto measure = [this](Point point) {
        return kernels_.sad[shape_](block_.source, block_.sourceStride, BlockAt(point), block_.referenceStride) +
               VectorCost(point);
    };
    const CostedPoint found = DescendByTriangle(best_, window_, settings_.goodEnough, measure);
    best_ = found.point;
    bestCost_ = found.cost;
    Pass(kRing, best_);
}

// While the best vector lies near an edge of the window and keeps improving, searches a smaller window beyond it.
template <class Sample>
void MotionSearch<Sample>::ExtendWindow() {
    Point reach = {settings_.rangeX, settings_.rangeY};
    Point lastSide{};
    for (int round = 1;; ++round) {
        const auto [low, high] = window_;
        // Near an edge means within a quarter of the current reach: with a reach of 16, at most 4
        // samples from it.
        const Point near = {reach.x >> 2, reach.y >> 2};
        const bool atTop = best_.y - low.y <= near.y;
        const bool atBottom = high.y - best_.y <= near.y;
        const int sideX = best_.x - low.x <= near.x ? -1 : high.x - best_.x <= near.x ? 1 : 0;
        const Point side = {sideX, atTop && (sideX == 0 || !atBottom) ? -1 : atBottom ? 1 : 0};
        // Stops when the best point is away from all edges, or when the next window would lie
        // exactly opposite to the last move, which would lead back.
        if (side == Point{} || side + lastSide == Point{}) return;
        // Near both the top and the bottom, the move down to the side is also refused where the move up would be.
        if (sideX != 0 && atTop && Point{sideX, -1} + lastSide == Point{}) return;

        // The reach halves with each round but stays at least 4: a range of 32 gives 16, 8, 4, 4.
        // Capping the shift at 30 keeps it valid for an int however many rounds there are.
        reach = {std::max(4, settings_.rangeX >> std::min(round, 30)),
                 std::max(4, settings_.rangeY >> std::min(round, 30))};
        const Extension x =
            side.x != 0 ? Beyond(low.x, high.x, side.x, near.x, reach.x, side.y != 0) : Around(best_.x, reach.x);
        // When both sides are near, x goes beyond its edge with overlap and y is centred on its
        // own edge, so the new window covers the corner. For a single side, the other axis stays
        // around the best point.
        const Extension y = side.y == 0   ? Around(best_.y, reach.y)
                            : side.x == 0 ? Beyond(low.y, high.y, side.y, near.y, reach.y, false)
                                          : Around(side.y < 0 ? low.y : high.y, reach.y);
        const Point centre = {x.centre, y.centre};
        if (!block_.limits.Contains(centre)) return;

        const CostedPoint saved = {best_, bestCost_};
        // The window shrinks to this one point so that Try accepts it although it may lie outside
        // the old window.
        window_ = {centre, centre};
        Try(centre);
        // The search starts from the new centre even if it costs more than the best so far.
        // `bestCost_` keeps the lower of the two, so a pass has to beat the old result before it
        // moves.
        best_ = centre;
        window_ = SearchWindow{{x.low, y.low}, {x.high, y.high}}.ClippedTo(block_.limits);
        RunMethod(reach);
        lastSide = side;
        // No gain in this window, so the old point returns and the extension ends. As each further
        // round needs a strictly lower cost, the loop cannot go on for ever.
        if (bestCost_ >= saved.cost) {
            best_ = saved.point;
            bestCost_ = saved.cost;
            return;
        }
    }
}

template <class Sample>
void MotionSearch<Sample>::SubPelRefine() {
    // From here on points are quarter samples. `bestCost_` carries over, so a fractional place
    // must be strictly cheaper than the whole one.
    best_ = {4 * best_.x, 4 * best_.y};
    unit_ = 1;
    // Three quarters to each side stops short of the next whole samples, which belong to the stage
    // before. An exhaustive search therefore tries 7 by 7 places.
    window_ = SearchWindow::Around(best_, {3, 3});
    switch (settings_.subPelMethod) {
        case SubPelMethod::Exhaustive: TryWholeWindow(); break;
        case SubPelMethod::HalfSamples: Pass(kSquareByRows, best_, {2, 2}); break;
        // The best of the half-sample places, 2 quarters away, becomes the centre of the
        // quarter-sample descent.
        case SubPelMethod::HalfSamplesThenSquareDescent: Pass(kSquareByRows, best_, {2, 2}); [[fallthrough]];
        case SubPelMethod::SquareDescent: DescendBySquares<1>(); break;
        case SubPelMethod::DiamondDescent: DescendByDiamonds<1>(); break;
    }
    // With this metric the refinement itself compares SADs, and only the final vector's cost is
    // restated in SATD.
    if (settings_.metric == SearchMetric::SadThenSatd) bestCost_ = Satd(best_) + VectorCost(best_);
}

// The member templates are defined in this source file, so the class is compiled here for both
// sample types; a further type would need a line of its own.
template class MotionSearch<uint8_t>;
template class MotionSearch<uint16_t>;

}  // namespace qre::h264::enc
