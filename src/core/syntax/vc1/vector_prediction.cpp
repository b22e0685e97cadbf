/*
 * Gathers up to three neighbouring blocks of a macroblock and reduces their vectors to one
 * predictor, mostly by a median. Progressive pictures pull the result back towards the picture,
 * fields first scale each vector to the parity asked for, and interlaced frames average field
 * vectors or sort the candidates by the field they point into. Nothing is stored in the
 * macroblocks here, so the neighbours and the earlier blocks of the current one must already hold
 * their vectors.
 */
#include "core/syntax/vc1/vector_prediction.h"

#include <cstdlib>

namespace qre::vc1 {
namespace {

// Compared with |dx| + |dy| in quarter samples, and strictly: a distance of exactly 32 is not
// hybrid.
constexpr int kHybridThreshold = 32;
// 16 luma samples of four quarter steps each.
constexpr int kMacroblockQuarters = 64;

// A null `macroblock` marks a missing candidate, whose vector reads as zero.
struct BlockOf {
    const Macroblock* macroblock = nullptr;
    int block = 0;

    MotionVector Vector(Direction direction) const {
        return macroblock != nullptr ? macroblock->vectors[direction][block] : MotionVector{};
    }
};

// The candidates A, B and C of progressive pictures and fields, which differ in `topLeftBlock`.
inline std::array<BlockOf, 3> CandidateBlocks(const MacroblockSite& site, int block, int topLeftBlock) {
    const Macroblock* own = site.current;
    const BlockOf topRight{site.topRight, 2};
    switch (block) {
        case kWholeMacroblock:
            // Blocks 2 and 1 are those that touch this macroblock from above and from the left.
            // The top-left neighbour stands in for a missing top-right one and may itself be null.
            return {{{site.top, 2}, site.topRight ? topRight : BlockOf{site.topLeft, topLeftBlock}, {site.left, 1}}};
        case 0: return {{{site.top, 2}, {site.topLeft ? site.topLeft : site.top, 3}, {site.left, 1}}};
        // C is the macroblock's own block 0, so the blocks must be predicted in ascending order.
        case 1: return {{{site.top, 3}, site.topRight ? topRight : BlockOf{site.top, 2}, {own, 0}}};
        case 2: return {{{own, 0}, {own, 1}, {site.left, 3}}};
        default: return {{{own, 1}, {own, 0}, {own, 2}}};
    }
}

inline MotionVector ProgressiveMedian(const std::array<BlockOf, 3>& candidates, Direction direction) {
    const auto& [a, b, c] = candidates;
    // Without A the result is C, or zero if that is missing too. A missing C still takes part in
    // the median as zero: 8, 4 and nothing give 4.
    if (a.macroblock == nullptr) return c.Vector(direction);
    if (b.macroblock == nullptr) return a.Vector(direction);
    return Median(a.Vector(direction), b.Vector(direction), c.Vector(direction));
}

// With missing candidates zero: the median, or else the only one.
MotionVector MedianOfPresent(const std::array<MotionVector, 3>& vectors, int present) {
    const auto& [a, b, c] = vectors;
    return present >= 2 ? Median(a, b, c) : MotionVector{a.x + b.x + c.x, a.y + b.y + c.y};
}

inline VectorPredictor WithHybridTest(MotionVector vector, MotionVector top, MotionVector left) {
    // One distant neighbour is enough, and it is the vector handed in, already pulled back in
    // progressive pictures, that is compared.
    const auto far = [vector](MotionVector other) {
        return std::abs(vector.x - other.x) + std::abs(vector.y - other.y) > kHybridThreshold;
    };
    return {vector, far(top) || far(left), top, left};
}

// `step` is the size of a macroblock and `size` that of the block at the offset (`x`, `y`) in it.
inline MotionVector PullBack(MotionVector vector, const MacroblockSite& site, int step, int size, int x, int y) {
    // From here `x` and `y` are the block's position in the picture. The end point is clamped and
    // the position taken off again: for a macroblock at column 0, -100 becomes -60, which leaves
    // one sample column inside.
    x += site.column * step;
    y += site.row * step;
    return {std::clamp(x + vector.x, 4 - size, site.columns * step - 4) - x,
            std::clamp(y + vector.y, 4 - size, site.rows * step - 4) - y};
}

// A column of the tables for scaling field predictors. One way is a plain product, the other goes by zones.
struct FieldScaling {
    // Factors are in 256ths, so 128 halves and 512 doubles; `inner` roughly undoes `plain`.
    // `inner` holds below the zone limit, `outer` with the offset from there on.
    int plain;
    int inner;
    int outer;
    int zoneX;
    int zoneY;
    int offsetX;
    int offsetY;
};
using ScalingByDistance = std::array<FieldScaling, 4>;

// Rows go by reference distance, 0 to 3.
constexpr ScalingByDistance kFirstFieldScaling = {{{128, 512, 219, 32, 8, 37, 10},
                                                   {192, 341, 236, 48, 12, 20, 5},
                                                   {213, 307, 242, 53, 13, 14, 4},
                                                   {224, 293, 245, 56, 14, 11, 3}}};
constexpr ScalingByDistance kSecondFieldScaling = {{{128, 512, 219, 32, 8, 37, 10},
                                                    {64, 1024, 204, 16, 4, 52, 13},
                                                    {43, 1536, 200, 11, 3, 56, 14},
                                                    {32, 2048, 198, 8, 2, 58, 15}}};
constexpr ScalingByDistance kBackwardScaling = {{{171, 384, 230, 43, 11, 26, 7},
                                                 {205, 320, 239, 51, 13, 17, 4},
                                                 {219, 299, 244, 55, 14, 12, 3},
                                                 {228, 288, 246, 57, 14, 10, 3}}};

const FieldScaling& ScalingOf(const PictureHeader& picture, Direction direction) {
    int distance = picture.referenceDistance;
    if (picture.type == PictureType::B) {
        // A B picture lies between its references, so the distance is split: 2 with a factor of
        // 128 gives 1 forward and 2 - 1 - 1 = 0 backward. The clamp below catches the -1 that a
        // distance of 0 yields.
        const int forward = picture.scaleFactor * distance >> 8;
        distance = direction == kForward ? forward : distance - forward - 1;
    }
    distance = std::clamp(distance, 0, 3);
    if (direction == kForward) return (picture.secondField ? kSecondFieldScaling : kFirstFieldScaling)[distance];
    // Backward prediction in a second field shares the forward table of first fields.
    return (picture.secondField ? kFirstFieldScaling : kBackwardScaling)[distance];
}

// With the first row for x, 10 becomes 20, and 40 becomes (40 * 219 >> 8) + 37 = 71. The shift
// rounds down, so -40 gives -72. Values beyond `largest` pass unchanged and are left to the
// caller's clamp.
int ScaleByZone(int value, const FieldScaling& scaling, int zone, int offset, int largest) {
    if (std::abs(value) > largest) return value;
    if (std::abs(value) < zone) return value * scaling.inner >> 8;
    return (value * scaling.outer >> 8) + (value < 0 ? -offset : offset);
}

// Makes a vector into one reference field predict one into the other.
MotionVector ScaleToOtherField(MotionVector vector, const PictureHeader& picture, Direction direction, bool opposite) {
    const FieldScaling& scaling = ScalingOf(picture, direction);
    // The tables work on halved vectors in half-sample pictures; the shift back at the end makes
    // the result even there.
    const int unit = picture.IsHalfSample() ? 1 : 0;
    int x = vector.x >> unit;
    int y = vector.y >> unit;
    // Zones serve vectors brought to the same parity, and the plain product those brought to the
    // opposite one. Backward prediction in a first field swaps the two.
    const bool zonedToOpposite = direction == kBackward && !picture.secondField;
    if (opposite == zonedToOpposite) {
        const int limitX = picture.range.LimitX();
        const int limitY = picture.range.LimitY() / 2;
        // Moves the vertical range up by one, to 1 - limitY through limitY, as AddDifferential
        // does when it wraps.
        const int bias = opposite && picture.IsBottomField() ? 1 : 0;
        x = std::clamp(ScaleByZone(x, scaling, scaling.zoneX, scaling.offsetX, 255), -limitX, limitX - 1);
        y = std::clamp(ScaleByZone(y, scaling, scaling.zoneY, scaling.offsetY, 63), bias - limitY, bias + limitY - 1);
    } else {
        // Every `plain` is below 256, so the product cannot move away from zero and gets no clamp.
        x = x * scaling.plain >> 8;
        y = y * scaling.plain >> 8;
    }
    return {x << unit, y << unit};
}

// The left, top and diagonal candidates of an interlaced frame, by the block that a neighbour with frame vectors
// offers.
std::array<BlockOf, 3> FrameCandidateBlocks(const MacroblockSite& site, int block) {
    // `block` must be 0 to 3, as kWholeMacroblock has no case here. Flipping bit 0 gives the
    // horizontal neighbour, which for odd blocks lies in the current macroblock.
    std::array<BlockOf, 3> candidates = {{
        {(block & 1) != 0 ? site.current : site.left, block ^ 1},
        {site.top, block | 2},
        site.topRight ? BlockOf{site.topRight, 2} : BlockOf{site.topLeft, 3},
    }};
    for (BlockOf& candidate : candidates) {
        // Callers then need to test for null alone. An intra top-right neighbour is dropped
        // without turning to the top-left one, since that choice is already made.
        if (candidate.macroblock && candidate.macroblock->motion == MotionType::Intra) candidate.macroblock = nullptr;
    }
    return candidates;
}

}  // namespace

MotionVector PullBack(MotionVector vector, const MacroblockSite& site, int block) {
    constexpr int kBlockQuarters = kMacroblockQuarters / 2;
    if (block == kWholeMacroblock) return PullBack(vector, site, kMacroblockQuarters, kMacroblockQuarters, 0, 0);
    // Bit 0 of the number is the column and bit 1 the row, so block 3 starts at (32, 32).
    return PullBack(vector, site, kMacroblockQuarters, kBlockQuarters, (block & 1) * kBlockQuarters,
                    (block >> 1) * kBlockQuarters);
}

VectorPredictor PredictProgressiveVector(const MacroblockSite& site, int block) {
    const auto candidates = CandidateBlocks(site, block, 3);
    const MotionVector vector = PullBack(ProgressiveMedian(candidates, kForward), site, block);
    const auto& [top, diagonal, left] = candidates;
    // The hybrid test needs both A and C; at the top or left edge the median stands as it is.
    if (top.macroblock == nullptr || left.macroblock == nullptr) return {vector, false, {}, {}};
    return WithHybridTest(vector, top.Vector(kForward), left.Vector(kForward));
}

MotionVector PredictProgressiveBVector(const MacroblockSite& site, Direction direction, Profile profile) {
    // The main profile pulls back as if a macroblock were half its size.
    const int size = profile == Profile::Advanced ? kMacroblockQuarters : kMacroblockQuarters / 2;
    // The step shrinks along with the size: at 32, column 5 counts as position 160 instead of 320,
    // and the picture's far limits halve too.
    return PullBack(ProgressiveMedian(CandidateBlocks(site, kWholeMacroblock, 3), direction), site, size, size, 0, 0);
}

FieldVectorPredictor::FieldVectorPredictor(const MacroblockSite& site, const PictureHeader& picture,
                                           Direction direction, int block)
    : picture_(picture), direction_(direction), oneColumn_(site.columns == 1) {
    const auto blocks = CandidateBlocks(site, block, 2);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Macroblock* neighbour = blocks[i].macroblock;
        // Intra neighbours count as missing; their entries stay not present.
        if (neighbour == nullptr || neighbour->motion == MotionType::Intra) continue;
        candidates_[i] = {true, neighbour->IsOpposite(direction, blocks[i].block), blocks[i].Vector(direction)};
    }
}

bool FieldVectorPredictor::OppositeDominates() const {
    int lead = 0;
    for (const Candidate& candidate : candidates_) {
        if (candidate.present) lead += candidate.opposite ? 1 : -1;
    }
    // A tie, or no candidate at all, goes to the opposite field.
    return lead >= 0;
}

VectorPredictor FieldVectorPredictor::Predict(bool opposite) const {
    std::array<MotionVector, 3> vectors;
    int present = 0;
    for (size_t i = 0; i < vectors.size(); ++i) {
        if (!candidates_[i].present) continue;
        ++present;
        vectors[i] = candidates_[i].vector;
        // The stored candidates stay unscaled, so Predict can be called for either parity.
        if (candidates_[i].opposite != opposite) {
            vectors[i] = ScaleToOtherField(vectors[i], picture_, direction_, opposite);
        }
    }
    // In a picture one macroblock wide, a block without C takes A alone, as decoders do.
    const bool aAlone = oneColumn_ && candidates_[0].present && !candidates_[2].present;
    // This matters for blocks 0 and 2, where B can be present without a left neighbour and the
    // median would take in a zero for C.
    const MotionVector vector = aAlone ? vectors[0] : MedianOfPresent(vectors, present);
    // The test compares the scaled vectors, all of which refer to the field asked for.
    const bool mayBeHybrid = picture_.type == PictureType::P && candidates_[0].present && candidates_[2].present;
    return mayBeHybrid ? WithHybridTest(vector, vectors[0], vectors[2]) : VectorPredictor{vector, false, {}, {}};
}

MotionVector PredictFrameVector(const MacroblockSite& site, Direction direction, int block) {
    auto candidates = FrameCandidateBlocks(site, block);
    // The lower blocks take the macroblock's own upper two in place of the neighbours above; only
    // the left candidate is kept.
    if (block >= 2) {
        candidates[1] = {site.current, 0};
        candidates[2] = {site.current, 1};
    }
    std::array<MotionVector, 3> vectors;
    int present = 0;
    for (const BlockOf& candidate : candidates) {
        if (candidate.macroblock == nullptr) continue;
        MotionVector vector = candidate.Vector(direction);
        if (candidate.macroblock->HasFieldVectors()) {
            // Flipping bit 1 finds the other field's vector in the same column. The mean rounds
            // halves up: 5 and 8 give 7.
            const MotionVector other = candidate.macroblock->vectors[direction][candidate.block ^ 2];
            vector = {(vector.x + other.x + 1) >> 1, (vector.y + other.y + 1) >> 1};
        }
        vectors[present++] = vector;
    }
    return MedianOfPresent(vectors, present);
}

MotionVector PredictFrameFieldVector(const MacroblockSite& site, Direction direction, int block) {
    // By the field that they refer to: an odd number of whole lines leads into the other one.
    std::array<std::array<MotionVector, 3>, 2> vectors;
    std::array<int, 2> counts{};
    for (BlockOf candidate : FrameCandidateBlocks(site, block)) {
        if (candidate.macroblock == nullptr) continue;
        // Keeps the candidate's column but takes the vector of the same field as `block`.
        if (candidate.macroblock->HasFieldVectors()) candidate.block = (candidate.block & 1) | (block & 2);
        const MotionVector vector = candidate.Vector(direction);
        // y = 4 is one line and gives 1, y = 8 is two and gives 0; negative values work alike, -4
        // giving 1.
        const int field = vector.y >> 2 & 1;
        vectors[field][counts[field]++] = vector;
    }
    // The field with more candidates wins, and a tie goes to field 0. Short of three, the first in
    // the order left, top, diagonal is taken: if left and diagonal lead into field 1 and top into
    // field 0, the result is left's vector. With no candidates it is zero.
    const int field = counts[1] > counts[0] ? 1 : 0;
    return counts[field] == 3 ? MedianOfPresent(vectors[field], 3) : vectors[field][0];
}

}  // namespace qre::vc1
