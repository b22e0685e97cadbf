/*
 * Finds the vector for a macroblock, an 8x8 block or one field that has the lowest sum of SAD and
 * weighted vector bits, plus chroma if asked. A Select call must come first, since it sets the
 * sample pointers, window and block shape that the costs use. SearchCandidates then compares the
 * zero vector and the candidates at whole samples, lets IntegerSearch walk on from the best, and
 * refines to half and quarter samples as the precision asks. The running best is in best_, whose
 * vector changes unit from stage to stage.
 */
#include "core/mpeg4/encoder/motion_search.h"

#include <cstdlib>
#include <utility>

#include "core/syntax/h263/tables.h"
#include "primitives/block8x8/quarter_sample.h"

namespace qre::mpeg4 {
namespace {

enum Method { kFull = 0, kSmallDiamond = 1, kLargeDiamond = 2, kSquare = 3, kScaledSquare = 4, kSpiral = 15 };

// clang-format off
// What a bit of a vector costs, by quantiser.
constexpr std::array<int, 32> kRateWeights = {
    0, 4, 4, 5, 5, 6, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 19, 21, 24, 26, 29, 33, 37, 41, 45, 51, 56, 63, 70, 78, 87, 97};
// SearchSpiral also uses these four as its walking directions, so their order matters beyond
// Descend.
constexpr MotionVector kSmallDiamondRing[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
// Entries go round the ring in order, here and in kSquareRing, because Descend takes closeness of
// indices for closeness of points.
constexpr MotionVector kLargeDiamondRing[] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
constexpr MotionVector kSquareRing[] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
constexpr MotionVector kNeighbours[] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
// clang-format on

constexpr int kOutsideCost = 65536;
// The candidates of one search may round to at most this many distinct nonzero whole-sample
// positions; `tried` has one more place, for the zero vector.
constexpr size_t kMostCandidates = 8;

MotionVector Times(MotionVector vector, int factor) {
    return {vector.x * factor, vector.y * factor};
}

}  // namespace

// Tabulates the bits of each vector difference for this f_code. The quantiser indexes kRateWeights
// directly, so it must lie in 0 to 31. A zero difference keeps the initial 1 bit.
MotionSearch::MotionSearch(const SearchSettings& settings)
    : settings_(settings),
      unit_(settings.params.mvPrecision == 4 ? 4 : 2),
      weight_(kRateWeights[settings.quant]),
      differenceBits_(32 << settings.range.fcode, 1),
      compensator_(settings.reference, unit_ == 4, settings.rounding) {
    const int residualBits = settings.range.fcode - 1;
    const auto count = static_cast<int>(differenceBits_.size());
    for (int difference = 1; difference < count; ++difference) {
        // The upper half of the table stands for negative differences. With f_code 2 there are 128
        // entries and 1 residual bit: -5 is entry 123, min(123, 5) = 5, and ((5 - 1) >> 1) + 1
        // gives code 3. Its cost is that code's length, a sign bit and the residual bit.
        const int code = ((std::min(difference, count - difference) - 1) >> residualBits) + 1;
        differenceBits_[difference] = static_cast<uint8_t>(h263::kMvdCodes[code].length + 1 + residualBits);
    }
}

void MotionSearch::SetShape(int width, int height) {
    width_ = width;
    height_ = height;
    // Chroma counts only in searches of a whole macroblock; blocks and fields are 8 lines high and
    // go by luma alone.
    countsChroma_ = height == 16 && (settings_.params.meAlgorithm & MPEG4CoreParams::kChromaCost) != 0;
    sad_ = costs_.sad[primitives::BlockShape(width, height)];
}

void MotionSearch::SelectMacroblock(const Position& at) {
    source_ = settings_.source.Macroblock(at.column, at.row).planes[0];
    reference_ = settings_.reference.Macroblock(at.column, at.row).planes[0];
    at_ = at;
    SetShape(16, 16);

    const int margin = settings_.params.short_video_header != 0 ? 0 : 16;
    const Plane plane = settings_.source.GetPlane(0);
    const SearchRange& range = settings_.range;
    // The window is the search range cut so that the macroblock passes the picture's edge by at
    // most the margin. In column 0 with a range of 15, the leftmost vector is -15 with the margin
    // of 16, but 0 with a short video header.
    least_ = {-std::min(16 * at.column + margin, range.x), -std::min(16 * at.row + margin, range.y)};
    most_ = {std::min(plane.width - 16 * (at.column + 1) + margin, range.x),
             std::min(plane.height - 16 * (at.row + 1) + margin, range.y)};
}

void MotionSearch::SelectBlock(const Position& at, int block) {
    SelectMacroblock(at);
    // Only the samples move to the block; the window remains that of the whole macroblock.
    source_ = source_.At(block % 2 * 8, block / 2 * 8);
    reference_ = reference_.At(block % 2 * 8, block / 2 * 8);
    SetShape(8, 8);
}

void MotionSearch::SelectField(const Position& at, int field) {
    SelectMacroblock(at);
    source_ = source_.Field(field);
    reference_ = reference_.Field(field);
    // Field lines lie two frame lines apart, so the vertical reach halves, rounding towards zero:
    // -15 becomes -7.
    least_ = {least_.x, least_.y / 2};
    most_ = {most_.x, most_.y / 2};
    SetShape(16, 8);
}

int MotionSearch::DifferenceBits(MotionVector difference) const {
    // The table size is a power of two, so the mask wraps negative and overlong differences to the
    // entry of the same code.
    const size_t mask = differenceBits_.size() - 1;
    return differenceBits_[difference.x & mask] + differenceBits_[difference.y & mask];
}

int MotionSearch::Rate(MotionVector vector, MotionVector predictor) const {
    return weight_ * DifferenceBits(vector - predictor);
}

int MotionSearch::ChromaCost(const Motion& motion) const {
    if ((settings_.params.meAlgorithm & MPEG4CoreParams::kChromaCost) == 0) return 0;
    MacroblockBuffer buffer;
    compensator_.Predict(motion, at_, buffer.View());
    int cost = 0;
    for (const int plane : {1, 2}) {
        const Samples a = settings_.source.Macroblock(at_.column, at_.row).planes[plane];
        const Samples b = buffer.View().planes[plane];
        cost += costs_.sad[primitives::BlockShape(8, 8)](a.origin, a.stride, b.origin, b.stride);
    }
    return cost;
}

inline bool MotionSearch::Inside(MotionVector position, int scale) const {
    return position.x >= least_.x * scale && position.x <= most_.x * scale && position.y >= least_.y * scale &&
           position.y <= most_.y * scale;
}

[[gnu::always_inline]] inline int MotionSearch::Cost(MotionVector position, int scale) const {
    // Gives a shift of 0, 1 or 2 for scales 1, 2 and 4. The right shift rounds down, which keeps
    // the fraction positive: -5 in quarter samples is sample -2 with phase 3, since -2 + 3/4 =
    // -1.25.
    const int shift = scale / 2;
    Samples prediction = reference_.At(position.x >> shift, position.y >> shift);
    alignas(32) uint8_t work[256];
    const int rounding = settings_.rounding ? 1 : 0;
    if (scale == 4) {
        quarterSample_(work, 16, prediction.origin, prediction.stride,
                       {width_, height_, position.x & 3, position.y & 3, rounding});
    } else if (scale == 2) {
        halfSample_[width_ / 16]->put[rounding][primitives::HalfSamplePhase(position.x, position.y)](
            work, 16, prediction.origin, prediction.stride, height_);
    }
    if (scale > 1) prediction = {work, 16};
    // The predictor is in the stream's unit, so the position must be converted before its bits are
    // counted. With quarter-sample vectors, a half-sample position is multiplied by 4 >> 1 = 2.
    const MotionVector vector = Times(position, unit_ >> shift);
    return sad_(source_.origin, source_.stride, prediction.origin, prediction.stride) + Rate(vector, predictor_) +
           (countsChroma_ ? ChromaCost(Motion::Whole(vector)) : 0);
}

inline bool MotionSearch::Try(MotionVector position, int scale) {
    if (exited_ || !Inside(position, scale)) return false;
    const int cost = Cost(position, scale);
    // A tie keeps the earlier position, so the order of trials decides between equal costs. The
    // strict test also guarantees that Descend ends.
    if (cost >= best_.cost) return false;
    best_ = {position, cost};
    exited_ = exitArmed_ && cost <= settings_.exitThreshold;
    return true;
}

// Moves to the best point of the ring until none is better. After a move only the points that are new count.
template <class Allowed>
void MotionSearch::Descend(std::span<const MotionVector> ring, MotionVector step, int scale, Allowed allowed) {
    const int size = static_cast<int>(ring.size());
    int moved = -1;
    do {
        const MotionVector centre = best_.vector;
        const int last = std::exchange(moved, -1);
        const bool alongAxis = last >= 0 && (ring[last].x == 0 || ring[last].y == 0);
        // Points further round the ring than `reach` were covered from the previous centre. A
        // large diamond moved along an axis has five new points (reach 2), moved diagonally three;
        // for the square it is the other way round. The small diamond skips just the point it came
        // from.
        const int reach = size == 8 && alongAxis == (ring.data() == kLargeDiamondRing) ? 2 : 1;
        for (int i = 0; i < size; ++i) {
            if (last >= 0 && std::min(std::abs(i - last), size - std::abs(i - last)) > reach) continue;
            const MotionVector position = centre + MotionVector(ring[i].x * step.x, ring[i].y * step.y);
            // The centre stays fixed during a pass, so `moved` ends as the index of the last
            // improvement, which is the best point of the pass.
            if (allowed(position) && Try(position, scale)) moved = i;
        }
    } while (moved >= 0);
}

void MotionSearch::TryNeighbours(int scale) {
    const MotionVector centre = best_.vector;
    for (const MotionVector offset : kNeighbours) Try(centre + offset, scale);
}

void MotionSearch::SearchSpiral() {
    const MotionVector centre = best_.vector;
    // The distance to the farthest side of the window, so the rings reach all of it even from an
    // off-centre start; Try rejects points outside.
    const int radius = std::max({centre.x - least_.x, most_.x - centre.x, centre.y - least_.y, most_.y - centre.y});
    for (int k = 1; k <= radius; ++k) {
        MotionVector position = centre - MotionVector(k, k);
        for (int i = 0; i < 8 * k; ++i) {
            Try(position, 1);
            // Each side of ring k has 2k steps, walked right, down, left and up from the top left
            // corner. For k = 1 that is eight points, two in each direction.
            position = position + kSmallDiamondRing[(i / (2 * k) + 2) % 4];
        }
    }
}

void MotionSearch::IntegerSearch() {
    const auto anywhere = [](MotionVector) { return true; };
    const MotionVector start = best_.vector;
    switch (settings_.params.meAlgorithm & MPEG4CoreParams::kSearchMethodMask) {
        case kFull:
            for (int y = least_.y; y <= most_.y; ++y) {
                for (int x = least_.x; x <= most_.x; ++x) Try({x, y}, 1);
            }
            break;
        case kSmallDiamond: Descend(kSmallDiamondRing, {1, 1}, 1, anywhere); break;
        case kLargeDiamond: {
            Descend(kLargeDiamondRing, {1, 1}, 1, anywhere);
            const MotionVector centre = best_.vector;
            // The large diamond has no point directly beside its centre, so one pass of the small
            // one checks those four.
            for (const MotionVector offset : kSmallDiamondRing) Try(centre + offset, 1);
            break;
        }
        case kSquare: Descend(kSquareRing, {1, 1}, 1, anywhere); break;
        case kScaledSquare:
            // Starts with the distance to the nearer window side on each axis and halves it, so 7
            // is followed by 3 and 1. Each step size descends from the best point so far.
            for (MotionVector step(std::max(1, std::min(start.x - least_.x, most_.x - start.x)),
                                   std::max(1, std::min(start.y - least_.y, most_.y - start.y)));
                 step.x > 0 && step.y > 0; step = {step.x / 2, step.y / 2}) {
                Descend(kSquareRing, step, 1, anywhere);
            }
            break;
        case kSpiral: SearchSpiral(); break;
        default: break;
    }
}

// Guesses the half-sample position from the costs of the four whole-sample neighbours.
void MotionSearch::RefineHalfSampleByModel() {
    const MotionVector centre = best_.vector;
    const auto rise = [&](MotionVector position) {
        // Outside points get a cost above the largest 16x16 SAD, 256 * 255 = 65280, which tilts
        // the guess away from the window's edge.
        return (Inside(position, 1) ? Cost(position, 1) : kOutsideCost) - best_.cost;
    };
    const auto lean = [&](MotionVector axis) {
        const int before = rise(centre - axis);
        const int after = rise(centre + axis);
        // Leans to a side when its cost rises less than half as much as the other's: rises of 100
        // and 250 give -1, while 100 and 150 stay at 0.
        if (2 * before < after) return -1;
        return before > 2 * after ? 1 : 0;
    };
    // Only the unit changes here; the position is the same, so best_.cost still holds.
    best_.vector = Times(centre, 2);
    const MotionVector guess = best_.vector + MotionVector(lean({1, 0}), lean({0, 1}));
    if (guess == best_.vector || !Inside(guess, 2)) return;
    const int cost = Cost(guess, 2);
    if (cost <= best_.cost) best_ = {guess, cost};
}

Match MotionSearch::SearchCandidates(std::span<const MotionVector> candidates, int zeroSad) {
    predictor_ = candidates[0];
    best_ = {{}, zeroSad + Rate({}, predictor_) + (countsChroma_ ? ChromaCost({}) : 0)};
    // With no range on either axis the zero vector is the answer, whatever the candidates are.
    if (settings_.range.x == 0 || settings_.range.y == 0) return best_;

    exitArmed_ = exited_ = false;
    std::array<MotionVector, kMostCandidates + 1> tried{};
    auto triedEnd = tried.begin() + 1;
    for (const MotionVector candidate : candidates) {
        // Candidates come in the stream's unit and are cut towards zero to whole samples; a
        // quarter-sample -7 becomes -3, then -1. Those that coincide with zero or an earlier one
        // are dropped.
        MotionVector whole(candidate.x / 2, candidate.y / 2);
        if (unit_ == 4) whole = {whole.x / 2, whole.y / 2};
        if (std::find(tried.begin(), triedEnd, whole) != triedEnd) continue;
        *triedEnd++ = whole;
        Try(whole, 1);
    }
    // Arming only now lets all candidates compete before the threshold can end the search. Once
    // exited_ is set, Try refuses every position, so IntegerSearch falls through quickly.
    exitArmed_ = true;
    exited_ = best_.cost <= settings_.exitThreshold;
    IntegerSearch();
    if (exited_) {
        // Leaving early skips the refinements, so whole samples must be converted to the stream's
        // unit here.
        best_.vector = Times(best_.vector, unit_ == 4 ? 4 : 2);
        return best_;
    }

    // False only for whole-sample precision, where unit_ is 2 and vectors are simply doubled.
    const bool refines = settings_.params.mvPrecision == unit_;
    if (refines && (settings_.params.meAlgorithm & MPEG4CoreParams::kHalfSampleByModel) != 0) {
        RefineHalfSampleByModel();
    } else {
        best_.vector = Times(best_.vector, 2);
        if (refines) TryNeighbours(2);
    }
    if (unit_ == 4) {
        const MotionVector start = Times(best_.vector, 2);
        // The cost is taken again because quarter-sample interpolation can predict the same
        // position differently. The descent then stays within three quarters of a sample of this
        // start.
        best_ = {start, Cost(start, 4)};
        Descend(kSquareRing, {1, 1}, 4, [start](MotionVector position) {
            return std::abs(position.x - start.x) <= 3 && std::abs(position.y - start.y) <= 3;
        });
    }
    return best_;
}

}  // namespace qre::mpeg4
