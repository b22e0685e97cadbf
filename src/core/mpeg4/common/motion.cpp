/*
 * Derives motion vectors from others: the median predictor of a block, the frame vector that
 * stands for two field vectors, and both vectors of direct mode. Direct mode scales the vectors of
 * the colocated macroblock by the ratio of two time distances and adds a transmitted delta. Field
 * macroblocks take a path of their own, in which the distances are counted in fields. The results
 * are Motion records, with `mv` filled in for each of the four blocks so that later predictions
 * can read it whatever the mode.
 */
#include "core/mpeg4/common/motion.h"

namespace qre::mpeg4 {
namespace {

// For 3, 7 and 5 this is max(3, min(7, 5)) = 5.
int Median(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The forward and the backward vector.
std::array<MotionVector, 2> ScaleDirect(MotionVector colocated, MotionVector delta, int64_t trb, int64_t trd) {
    const auto forward = [&](int vector, int change) { return static_cast<int>(vector * trb / trd) + change; };
    // The choice is made for each component. With vector 9, trb 1 and trd 3, no change gives 3
    // forward and -6 backward; a change of 1 gives 4 and 4 - 9 = -5. Products are 64 bits wide and
    // quotients truncate towards zero.
    const auto backward = [&](int vector, int change) {
        return change == 0 ? static_cast<int>(vector * (trb - trd) / trd) : forward(vector, change) - vector;
    };
    return {{{forward(colocated.x, delta.x), forward(colocated.y, delta.y)},
             {backward(colocated.x, delta.x), backward(colocated.y, delta.y)}}};
}

// The delta is added in field lines, as real streams have it.
std::array<Motion, 2> DeriveFieldDirect(const Motion& colocated, MotionVector delta, const DirectTiming& timing) {
    const int64_t period = std::max(timing.framePeriod, 1);
    std::array<MotionVector, 2> forward;
    std::array<MotionVector, 2> backward;
    for (int field = 0; field < 2; ++field) {
        // A reference to the field of other parity is one field nearer or farther. With the top
        // field first, a top field that refers to the bottom one gets -1, as that field lies later
        // in its frame.
        const int offset = (colocated.fieldReference[field] - field) * (timing.topFieldFirst ? -1 : 1);
        // Ticks are rounded to whole frames before they are doubled, so that both distances are
        // whole numbers of fields.
        const auto inFields = [&](int ticks) { return offset + 2 * ((ticks + period / 2) / period); };
        const int64_t trd = inFields(timing.trd);
        // The offset can cancel a short distance to 0, which must not become the divisor.
        const auto scaled = ScaleDirect(colocated.fieldMv[field], delta, inFields(timing.trb), trd == 0 ? 1 : trd);
        forward[field] = scaled[0];
        backward[field] = scaled[1];
    }
    return {Motion::Fields(forward, colocated.fieldReference), Motion::Fields(backward, {0, 1})};
}

}  // namespace

Motion Motion::Fields(std::array<MotionVector, 2> vectors, std::array<uint8_t, 2> references) {
    const MotionVector sum = vectors[0] + vectors[1];
    // The mean is halved across but not down: vertical field vectors of 3 and 5 average 4 field
    // lines, which are 8 frame lines, the plain sum.
    Motion motion = Whole({HalveToHalfSample(sum.x), sum.y}, MotionMode::Field);
    motion.fieldReference = references;
    motion.fieldMv = vectors;
    return motion;
}

// A missing candidate stays zero and still takes part in the median, unless just one is present,
// which is then used as it is. With none the result is zero. The vectors of earlier blocks of this
// macroblock must already be in its record.
MotionVector MotionField::Predict(const Position& at, int block) const {
    const Motion* own = &records[at.index];
    const bool hasLeft = at.column > 0 && at.index > at.packetStart;
    const bool hasAbove = at.index - mbWidth >= at.packetStart;
    // The macroblock above right can be in the packet when the one above is not, as its index is
    // one higher.
    const bool hasAboveRight = at.column + 1 < mbWidth && at.index - mbWidth + 1 >= at.packetStart;

    std::array<MotionVector, 3> candidates{};
    size_t count = 0;
    if (block % 2 == 1) {
        candidates[count++] = own->mv[block - 1];
    } else if (hasLeft) {
        candidates[count++] = own[-1].mv[block + 1];
    }
    // Blocks 2 and 3 have their upper neighbours in their own macroblock, so the packet does not
    // matter for these.
    if (block >= 2) {
        candidates[count++] = own->mv[0];
        candidates[count++] = own->mv[1];
    } else {
        if (hasAbove) candidates[count++] = own[-mbWidth].mv[block + 2];
        if (hasAboveRight) candidates[count++] = own[1 - mbWidth].mv[2];
    }
    if (count == 1) return candidates[0];
    const auto& [a, b, c] = candidates;
    return {Median(a.x, b.x, c.x), Median(a.y, b.y, c.y)};
}

std::array<Motion, 2> DeriveDirectMotion(const Motion& colocated, MotionVector delta, const DirectTiming& timing,
                                         bool quarterSample) {
    if (colocated.mode == MotionMode::Field) return DeriveFieldDirect(colocated, delta, timing);

    const bool split = colocated.mode == MotionMode::FourVectors;
    // In quarter-sample layers a single vector is also marked as four, which makes ChromaVector
    // round the sum of four instead of halving one.
    const MotionMode mode = split || quarterSample ? MotionMode::FourVectors : MotionMode::OneVector;
    const auto first = ScaleDirect(colocated.mv[0], delta, timing.trb, timing.trd);
    std::array motion = {Motion::Whole(first[0], mode), Motion::Whole(first[1], mode)};
    for (int block = 1; split && block < 4; ++block) {
        const auto scaled = ScaleDirect(colocated.mv[block], delta, timing.trb, timing.trd);
        motion[0].mv[block] = scaled[0];
        motion[1].mv[block] = scaled[1];
    }
    return motion;
}

}  // namespace qre::mpeg4
