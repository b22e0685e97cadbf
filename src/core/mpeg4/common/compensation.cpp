/*
 * Fetches a macroblock's prediction out of a reference picture, block by block. The motion mode
 * decides how luma is cut up, the chroma vector is derived from the luma vectors, and each piece
 * ends in PredictBlock, which splits its vector into a whole offset and a fraction and picks a
 * kernel. Average runs a second prediction into a buffer of its own and blends it with what the
 * target already holds. PredictOverlapped also reads the records of surrounding macroblocks,
 * including the one to the right, so these must be filled in beforehand.
 */
#include "core/mpeg4/common/compensation.h"

#include <cstdlib>

#include "core/syntax/h263/tables.h"
#include "primitives/block8x8/quarter_sample.h"

namespace qre::mpeg4 {
namespace {

// `sum` adds four half-sample luma vectors, so 16 of it make one whole chroma sample, or 2 half
// samples. A sum of 35 gives 2 * 2 plus table entry 3. The sign is put back last, so that opposite
// vectors round alike.
int ChromaFromSum(int sum) {
    const int magnitude = h263::kChromaRounding[std::abs(sum) % 16] + 2 * (std::abs(sum) / 16);
    return sum < 0 ? -magnitude : magnitude;
}

// The vector of the block `across` and `down` from `block`; its own where that has none to lend.
MotionVector RemoteVector(const MotionField& field, const Position& at, int block, int across, int down) {
    // Both coordinates lie in -1..2 on the grid of 8x8 blocks. The arithmetic shift finds the
    // macroblock and the low bit the block in it: block 0 looking left has x = -1, which is column
    // - 1 and block 1 there.
    const int x = block % 2 + across;
    const int y = block / 2 + down;
    const int column = at.column + (x >> 1);
    const int row = at.row + (y >> 1);
    const MotionVector own = field.records[at.index].mv[block];
    // The macroblock below is not consulted, so blocks 2 and 3 use their own vector downwards. The
    // test also has to come before the index is formed, as a column outside the row would land in
    // another row.
    if (column < 0 || column >= field.mbWidth || row < 0 || row > at.row) return own;
    const Motion& neighbour = field.records[row * field.mbWidth + column];
    // This rests on the order of MotionMode, in which Global and Intra come last. A field
    // macroblock does lend a vector, the frame vector that Motion::Fields derived.
    return neighbour.mode >= MotionMode::Global ? own : neighbour.mv[(y & 1) * 2 + (x & 1)];
}

}  // namespace

MotionVector ChromaVector(const Motion& motion, bool quarterSample) {
    // The division truncates towards zero, so -3 quarter samples become -1 half sample.
    const auto inHalves = [&](MotionVector mv) { return quarterSample ? MotionVector(mv.x / 2, mv.y / 2) : mv; };
    MotionVector sum = inHalves(motion.mv[0]);
    // One vector stands for the whole macroblock here. A luma component of 5 half samples is 2.5
    // chroma half samples and becomes 3; 4 becomes 2.
    if (motion.mode != MotionMode::FourVectors) return {HalveToHalfSample(sum.x), HalveToHalfSample(sum.y)};
    for (int block = 1; block < 4; ++block) sum = sum + inHalves(motion.mv[block]);
    return {ChromaFromSum(sum.x), ChromaFromSum(sum.y)};
}

// Coordinates and sizes follow Area, but the vertical vector counts lines of the block's own kind,
// hence the factor lineStep. Shifting floors, which keeps the fraction positive: -3 in quarter
// samples is -1 whole and 1 quarter.
[[gnu::always_inline]] inline void Compensator::PredictBlock(int plane, const Area& area, MotionVector vector,
                                                             Samples target) const {
    constexpr int kPatchStride = 32;
    const Plane& reference = planes_[plane];
    // Chroma vectors arrive in half samples even when luma has quarter samples.
    const bool quarter = quarterSample_ && plane == 0;
    const int shift = quarter ? 2 : 1;
    const int x = area.x + (vector.x >> shift);
    const int y = area.y + (vector.y >> shift) * area.lineStep;
    // Interpolation needs one line more than the block has. For 8 field lines that makes 17 frame
    // lines, which is what `patch` has room for.
    const int lines = area.height * area.lineStep + 1;

    uint8_t patch[17 * kPatchStride];
    Samples source{patch, kPatchStride};
    // The extra column and line are demanded even for a whole-sample vector, so a zero vector in
    // the last column takes the patch too.
    if (x >= 0 && y >= 0 && x + area.width < reference.width && y + lines <= reference.height) [[likely]] {
        source = Samples{reference.origin, reference.stride}.At(x, y);
    } else {
        primitives::CopyWithEdgeExtension<uint8_t>(
            {reference.origin, reference.stride, reference.width, reference.height}, x, y,
            {patch, kPatchStride, area.width + 1, lines});
    }
    // The patch keeps the frame's line order, so a field block skips lines in it just as in the
    // picture.
    const ptrdiff_t stride = source.stride * area.lineStep;
    if (quarter) {
        quarterKernel_(target.origin, target.stride, source.origin, stride,
                       {area.width, area.height, vector.x & 3, vector.y & 3, rounding_});
    } else {
        // The height is passed on because a field block has half as many lines as a frame block of
        // the same width.
        const auto& phases = (area.width == 16 ? wide_ : narrow_).put[rounding_];
        phases[primitives::HalfSamplePhase(vector.x, vector.y)](target.origin, target.stride, source.origin, stride,
                                                                area.height);
    }
}

void Compensator::Predict(const Motion& motion, const Position& at, const MacroblockSamples& target) const {
    if (motion.mode == MotionMode::Field) return PredictFields(motion, at, target);
    if (motion.mode == MotionMode::FourVectors) {
        for (int block = 0; block < 4; ++block) {
            const Area area{16 * at.column + block % 2 * 8, 16 * at.row + block / 2 * 8, 8, 8};
            PredictBlock(0, area, motion.mv[block], target.Block(block));
        }
    } else {
        PredictBlock(0, {16 * at.column, 16 * at.row, 16, 16}, motion.mv[0], target.planes[0]);
    }
    PredictChroma(motion, at, target);
}

void Compensator::PredictChroma(const Motion& motion, const Position& at, const MacroblockSamples& target) const {
    const MotionVector vector = ChromaVector(motion, quarterSample_);
    PredictBlock(1, {8 * at.column, 8 * at.row, 8, 8}, vector, target.planes[1]);
    PredictBlock(2, {8 * at.column, 8 * at.row, 8, 8}, vector, target.planes[2]);
}

void Compensator::PredictFields(const Motion& motion, const Position& at, const MacroblockSamples& target) const {
    for (int field = 0; field < 2; ++field) {
        const int parity = motion.fieldReference[field];
        const MotionVector luma = motion.fieldMv[field];
        PredictBlock(0, {16 * at.column, 16 * at.row + parity, 16, 8, 2}, luma, target.planes[0].Field(field));

        // Going to half samples, x truncates towards zero while y floors: -3 gives -1 across but
        // -2 down.
        const MotionVector halves = quarterSample_ ? MotionVector(luma.x / 2, luma.y >> 1) : luma;
        const MotionVector chroma(HalveToHalfSample(halves.x), HalveToHalfSample(halves.y));
        for (const int plane : {1, 2}) {
            PredictBlock(plane, {8 * at.column, 8 * at.row + parity, 8, 4, 2}, chroma,
                         target.planes[plane].Field(field));
        }
    }
}

void Compensator::Average(const Motion& motion, const Position& at, const MacroblockSamples& target) const {
    MacroblockBuffer buffer;
    const MacroblockSamples second = buffer.View();
    // The prediction goes to a separate buffer because `target` holds the first one, which must be
    // complete by now.
    Predict(motion, at, second);
    for (int plane = 0; plane < 3; ++plane) {
        const Samples to = target.planes[plane];
        const Samples from = second.planes[plane];
        (plane == 0 ? wide_ : narrow_).average[0](to.origin, to.stride, from.origin, from.stride, plane == 0 ? 16 : 8);
    }
}

void Compensator::PredictOverlapped(const MotionField& field, const Position& at,
                                    const MacroblockSamples& target) const {
    const Motion& motion = field.records[at.index];
    if (motion.mode == MotionMode::Field) return PredictFields(motion, at, target);

    enum Side { kOwn, kAbove, kBelow, kLeft, kRight, kSideCount };
    // The order must match Side, whose values index both this table and `predictions`.
    constexpr MotionVector kDirections[kSideCount] = {{0, 0}, {0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (int block = 0; block < 4; ++block) {
        const Area area{16 * at.column + block % 2 * 8, 16 * at.row + block / 2 * 8, 8, 8};
        uint8_t predictions[kSideCount][64];
        for (int side = 0; side < kSideCount; ++side) {
            const MotionVector vector = RemoteVector(field, at, block, kDirections[side].x, kDirections[side].y);
            PredictBlock(0, area, vector, {predictions[side], 8});
        }
        const Samples samples = target.Block(block);
        // A sample blends its block's own prediction with those of the nearer vertical and the
        // nearer horizontal neighbour. Sample 37 is row 4, column 5, and so takes the ones below
        // and to the right. The weights are in eighths, hence the rounding by 4 and the shift by
        // 3.
        for (int i = 0; i < 64; ++i) {
            const int sum = h263::kOwnWeights[i] * predictions[kOwn][i] +
                            h263::kVerticalWeights[i] * predictions[i < 32 ? kAbove : kBelow][i] +
                            h263::kHorizontalWeights[i] * predictions[i % 8 < 4 ? kLeft : kRight][i];
            *samples.At(i % 8, i / 8).origin = static_cast<uint8_t>((sum + 4) >> 3);
        }
    }
    // Chroma is not overlapped and follows the macroblock's own vectors.
    PredictChroma(motion, at, target);
}

}  // namespace qre::mpeg4
