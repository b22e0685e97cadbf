// The macroblocks of B-VOPs.
#include <bit>

#include "core/mpeg4/decoder/vop_decoder.h"

namespace qre::mpeg4 {

// Decodes one macroblock of a B-VOP in stream order: type, pattern, quantiser, DCT layout,
// vectors, residual. The target is written only after all of these have been read, so a Damaged
// return leaves its samples alone, though quant_ and predictors_ may have moved on.
VopDecoder::Outcome VopDecoder::DecodeBidirectional() {
    // Vector predictors carry over along a row, past direct macroblocks too, and start again from
    // zero in the next.
    if (at_.column == 0) predictors_ = {};
    const Motion& colocated = field_.records[at_.index];
    const MacroblockSamples target = Target();
    // Such a macroblock has no bits of its own in the B-VOP, so nothing may be read before this
    // return.
    if (colocated.notCoded) {
        CopyMacroblock(context_.past.Macroblock(at_.column, at_.row), target);
        return Outcome::Done;
    }

    Macroblock mb;
    BidirectionalType type = kDirect;
    const bool hasType = !bits_.ReadFlag();
    if (hasType) {
        const bool hasPattern = !bits_.ReadFlag();
        // The type is the number of zeros before a one: 001 gives 2 and takes 3 bits. A longer run
        // than kForward is no type.
        const int zeros = std::countl_zero(bits_.Peek(32));
        if (zeros > kForward) return Outcome::Damaged;
        type = static_cast<BidirectionalType>(zeros);
        bits_.Skip(type + 1);
        if (hasPattern) mb.pattern = static_cast<int>(bits_.Read(kBlockCount));
    }
    if (type != kDirect && mb.pattern != 0 && bits_.ReadFlag()) {
        // One bit gives the sign of a step of 2; from a quantiser of 2, a step down is held at 1.
        quant_ = std::clamp(quant_ + (bits_.ReadFlag() ? 2 : -2), 1, h263::kMaxQuant);
    }
    mb.quant = quant_;
    mb.fieldDct = layer_.interlaced && mb.pattern != 0 && bits_.ReadFlag();

    std::array<Motion, 2> motion;
    if (type == kDirect) {
        MotionVector delta;
        if (hasType && !ReadVectorDifference(bits_, 1, delta)) return Outcome::Damaged;
        motion = DeriveDirectMotion(colocated, delta, context_.timing, layer_.quarterSample);
    } else if (!ReadBidirectionalMotion(type, motion)) {
        return Outcome::Damaged;
    }
    if (!ReadResidual(mb)) return Outcome::Damaged;

    PredictBidirectional(references_, motion, type, at_, target);
    residual_.AddTo(target);
    return Outcome::Done;
}

bool VopDecoder::ReadBidirectionalMotion(BidirectionalType type, std::array<Motion, 2>& motion) {
    const bool byFields = layer_.interlaced && bits_.ReadFlag();
    // The field references of both directions precede the first vector, hence a loop of their own.
    for (int direction = 0; byFields && direction < 2; ++direction) {
        if (!UsesDirection(type, direction)) continue;
        motion[direction].mode = MotionMode::Field;
        for (uint8_t& reference : motion[direction].fieldReference) reference = static_cast<uint8_t>(bits_.Read(1));
    }
    for (int direction = 0; direction < 2; ++direction) {
        if (!UsesDirection(type, direction)) continue;
        const uint32_t fcode = direction == 0 ? vop_.fcodeForward : vop_.fcodeBackward;
        auto& predictors = predictors_[direction];
        if (!byFields) {
            if (!ReadVector(predictors[0], fcode, predictors[0])) return false;
            predictors[1] = predictors[0];
            motion[direction] = Motion::Whole(predictors[0]);
            continue;
        }
        for (int field = 0; field < 2; ++field) {
            MotionVector& vector = motion[direction].fieldMv[field];
            // Predictors are kept in frame lines, field vectors in field lines: a predictor y of 6
            // predicts 3, and a decoded 4 is stored as 8.
            if (!ReadVector({predictors[field].x, predictors[field].y / 2}, fcode, vector)) return false;
            predictors[field] = {vector.x, 2 * vector.y};
        }
    }
    return true;
}

}  // namespace qre::mpeg4
