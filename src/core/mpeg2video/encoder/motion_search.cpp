/*
 * Finds the vector with the smallest sum of absolute differences within a search area, then
 * describes the winner by its blocks' variances and means. `SearchMotion` runs one pattern on a
 * fresh `Search` and takes its `Result`. Vectors are in half samples, so even components mean
 * whole samples. Between pictures, `AdaptSearchRange` can fit the range to the vectors that were
 * chosen.
 */
#include "core/mpeg2video/encoder/motion_search.h"

#include <algorithm>
#include <climits>

#include "primitives/block_cost.h"

namespace qre::mpeg2 {
namespace {

// The patterns share `best_` and `bestSad_`, which `Try` updates; a pattern must run before
// `Result`.
class Search {
public:
    explicit Search(const SearchArea& area)
        : area_(area), sad_(primitives::BlockCost<uint8_t>().sad[primitives::BlockShape(16, area.height)]) {}

    void Full(bool halfSamples) {
        // Rounds an odd limit up to a whole sample within the area: -31 becomes -30, while -32
        // stays.
        for (int y = (area_.lowest.y + 1) & ~1; y <= area_.highest.y; y += 2) {
            for (int x = (area_.lowest.x + 1) & ~1; x <= area_.highest.x; x += 2) Try({x, y});
        }
        if (!halfSamples) return;
        const Vector centre = best_;
        // The centre competes again among the nine positions, so a neighbour that equals it and is
        // tried earlier wins.
        bestSad_ = INT_MAX;
        for (const int y : {-1, 0, 1}) {
            for (const int x : {-1, 0, 1}) Try({centre.x + x, centre.y + y});
        }
    }

    void InSteps(bool large) {
        Try({});
        for (const Vector& candidate : area_.candidates) {
            const Vector whole{candidate.x & ~1, candidate.y & ~1};
            if (whole != best_ && whole != Vector{}) Try(whole);
        }
        const int extent = std::max(area_.highest.x - area_.lowest.x, area_.highest.y - area_.lowest.y);
        // Steps stay even, to remain on whole samples, until the final walk by 1. An extent of 95
        // starts at 12 and goes on with 6, 4 and 2.
        int step = large ? (std::max(2, extent >> 3) + 1) & ~1 : 2;
        Walk(step, large ? 2 : INT_MAX);
        while (step > 2) {
            step = (step / 2 + 1) & ~1;
            Walk(step, 1);
        }
        Walk(1, 2);
    }

    Match Result() {
        const BlockKernels& kernels = Blocks();
        // Predicted anew, because later attempts may have overwritten the interpolated samples of
        // the best vector.
        const BlockView prediction = Predict(best_);
        LumaMoments moments;
        for (int y = 0; y < area_.height; y += 8) {
            kernels.momentsOfPair(area_.source.samples + y * area_.source.stride, area_.source.stride,
                                  prediction.samples + y * prediction.stride, prediction.stride, &moments[y / 4]);
        }
        Match match{best_};
        for (int block = 0; block < area_.height / 4; ++block) {
            // This is eight times the true mean, so that its square is the sum squared over 64. If
            // all 64 differences are 3, the sum is 192, `mean` is 24, and 576 - 24 * 24 leaves a
            // variance of 0.
            const int mean = moments[block].sum / 8;
            match.means[block] = mean;
            match.variances[block] = std::max(0, moments[block].squares - mean * mean) / 64;
            match.cost += match.variances[block];
        }
        return match;
    }

private:
    BlockView Predict(Vector vector) {
        const ptrdiff_t stride = area_.reference.stride;
        // The shift rounds down, also for negative vectors: -3 starts at sample -2, and the
        // half-sample phase moves it to -1.5.
        uint8_t* const whole = area_.reference.samples + (vector.y >> 1) * stride + (vector.x >> 1);
        const int phase = primitives::HalfSamplePhase(vector.x, vector.y);
        if (phase == 0) return {whole, stride};
        interpolate_[phase](interpolated_.data(), 16, whole, stride, area_.height);
        // The view shares one buffer with the next call, so it must be used before another vector
        // is predicted.
        return {interpolated_.data(), 16};
    }

    void Try(Vector vector) {
        // Vectors outside the area are dropped before their samples are read.
        if (vector.x < area_.lowest.x || vector.x > area_.highest.x) return;
        if (vector.y < area_.lowest.y || vector.y > area_.highest.y) return;
        const BlockView prediction = Predict(vector);
        const int sad = sad_(area_.source.samples, area_.source.stride, prediction.samples, prediction.stride);
        if (sad >= bestSad_) return;
        bestSad_ = sad;
        best_ = vector;
    }

    // Moves to the best of four neighbours for as long as there is a better one.
    void Walk(int step, int passes) {
        for (Vector previous = best_; passes > 0; --passes) {
            const Vector centre = best_;
            for (const Vector& offset : {Vector{-step, 0}, Vector{step, 0}, Vector{0, -step}, Vector{0, step}}) {
                const Vector neighbour{centre.x + offset.x, centre.y + offset.y};
                // The position that the last pass came from is known to be worse and is not tried
                // again.
                if (neighbour != previous) Try(neighbour);
            }
            if (best_ == centre) return;
            previous = centre;
        }
    }

    const SearchArea& area_;
    const primitives::BlockCostKernels<uint8_t>::Cost sad_;
    const primitives::HalfSampleKernels::Phases& interpolate_ = primitives::HalfSample(16).put[0];
    Vector best_;
    int bestSad_ = INT_MAX;
    alignas(32) std::array<uint8_t, 256> interpolated_;
};

}  // namespace

SearchPattern PatternOf(int method, int column, int row) {
    const int kind = method >= 10 ? method - 10 : method;
    if (kind == 9) return method == kind ? SearchPattern::Full : SearchPattern::FullInWholeSamples;
    // Chooses a diagonal of macroblocks, one in eight of each row: column 1 in row 0, column 2 in
    // row 1, and column 0 in row 7, where -7 & 7 is 1.
    const bool large = kind == 2 || (kind == 3 && ((column - row) & 7) == 1);
    return large ? SearchPattern::LargeSteps : SearchPattern::SmallSteps;
}

Match SearchMotion(const SearchArea& area, SearchPattern pattern) {
    Search search(area);
    if (pattern == SearchPattern::SmallSteps || pattern == SearchPattern::LargeSteps) {
        search.InSteps(pattern == SearchPattern::LargeSteps);
    } else {
        search.Full(pattern == SearchPattern::Full);
    }
    return search.Result();
}

void AdaptSearchRange(MPEG2EncoderParams::Range& range, std::span<const MacroblockInfo> macroblocks) {
    constexpr int kMargin = 4;
    int reach = std::max(range[0], range[1]);
    int moving = 0;
    int nearEdge = 0;
    int beyondHalf = 0;
    for (const MacroblockInfo& macroblock : macroblocks) {
        if (macroblock.mode.IsIntra()) continue;
        const Vector vector = macroblock.vectors[0][0];
        // The complement matches a range that reaches one further on the negative side: -48 counts
        // as 47.
        const int extent = std::max({vector.x, ~vector.x, vector.y, ~vector.y});
        moving += vector != Vector{};
        nearEdge += extent >= reach - kMargin;
        beyondHalf += extent >= reach / 2 - kMargin;
    }
    // With no moving macroblock the test below would hold as 0 >= 0 and widen the range.
    if (moving == 0) return;
    // One percent of the moving macroblocks decides. With a reach of 24 and 200 moving, two with
    // an extent of 20 or more double it to 48; otherwise, fewer than two at 8 or more halve it to
    // 12.
    if (100 * nearEdge >= moving) {
        if (reach <= 32) reach *= 2;
    } else if (100 * beyondHalf < moving && reach > 4) {
        reach /= 2;
    }
    range.fill(reach);
}

}  // namespace qre::mpeg2
