/*
 * Codes a band's rows of macroblocks, one slice to a row, into the band's bit writer. For each
 * macroblock, from left to right, RowCoder guesses vectors, settles a mode, predicts, quantises
 * the residual and writes the syntax, or counts the macroblock as skipped. What a decoder tracks
 * (vector and DC predictors, last directions, address increment) is carried along in the order of
 * writing, so a change to what is written needs the same change to that state. EncodeRows works on
 * a copy of the band and stores it back at the end.
 */
#include "core/mpeg2video/encoder/row_coder.h"

#include "core/mpeg2video/encoder/block_coder.h"
#include "core/mpeg2video/encoder/header_writer.h"
#include "core/mpeg2video/encoder/mode_decision.h"

namespace qre::mpeg2 {
namespace {

constexpr int kVectorUnit = 256;

// Multiplies first, and the division then drops the fraction towards zero: 1020 * -2 / 256 gives
// -7.
Vector Scaled(Vector vector, int numerator, int denominator) {
    return {vector.x * numerator / denominator, vector.y * numerator / denominator};
}

// 7.6.3.1, in reverse.
void WriteMotionDelta(BitWriter& bits, int delta, uint32_t fCode) {
    const int rSize = static_cast<int>(fCode) - 1;
    const int unusedBits = 27 - rSize;
    // Keeps the low 5 + rSize bits and extends their sign, which wraps the difference into the
    // range of the f_code; a decoder wraps its sum the same way. With f_code 1, a delta of 20
    // becomes -12.
    delta = delta << unusedBits >> unusedBits;
    // With f_code 3 (rSize 2), a delta of 7 gives 7 + 3 = 10: motion code 10 >> 2 = 2, and
    // residual 2 from the low two bits. The decoder gets back (2 - 1) * 4 + 2 + 1 = 7. A delta of
    // 0 gives code 0, which has no residual.
    const int magnitude = std::abs(delta) + (1 << rSize) - 1;
    WriteCode(bits, kMotionCodes[kMaxMotionCode + (delta < 0 ? -(magnitude >> rSize) : magnitude >> rSize)]);
    if (delta != 0) bits.Write(magnitude, rSize);
}

class RowCoder {
public:
    RowCoder(const PictureJob& job, Band& band) : job_(job), band_(band), bits_(band.bits) {}

    void EncodeRow(int row) {
        WriteSliceHeader(row);
        blocks_.ResetDcPredictors();
        context_ = {};
        context_.y = 16 * row;
        const int columns = job_.Columns();
        for (int column = 0; column < columns; ++column) {
            MacroblockInfo& info = job_.macroblocks[row * columns + column];
            context_.x = 16 * column;
            context_.source = job_.source.At(context_.x, context_.y);
            context_.info = &info;
            // The row above the first belongs to another band, whose thread may be writing it at
            // this moment, so it is not read.
            context_.above = row > band_.firstRow ? &info - columns : nullptr;
            if (!job_.recoding) GuessVectors(info);
            EncodeMacroblock(info, column > 0 && column < columns - 1);
            KeepVectors(info);
        }
    }

private:
    bool IsP() const { return job_.type == PictureCodingType::P; }

    void WriteSliceHeader(int row) {
        const bool extended = job_.setup.geometry.height > kMaxHeightWithoutExtension;
        // With the extension, row 130 is start code 1 + 2 = 3, followed by 1 in three bits.
        WriteStartCode(bits_, 1 + (extended ? row & 127 : row));
        if (extended) bits_.Write(row >> 7, 3);
        // No macroblock writes a quantiser of its own, so this one holds for the whole row.
        bits_.Write(job_.quantiser.code, 5);
        bits_.WriteFlag(false);  // extra_bit_slice
    }

    // The motion of the last P picture, continued.
    void GuessVectors(MacroblockInfo& info) const {
        const int m = job_.setup.params.ipDistance;
        for (const int r : {0, 1}) {
            const Vector motion = info.scaledForward[r];
            if (IsP()) {
                info.vectors[r][0] = Scaled(motion, job_.afterIntraField ? 1 : 2 * m, 2 * kVectorUnit);
            } else {
                // With ipDistance 3, a P vector of 12 is kept as 12 * 85 = 1020. The B picture at
                // position 1 then gets 1020 / 256 = 3 forward and 1020 * -2 / 256 = -7 backward.
                info.vectors[r] = {Scaled(motion, job_.position, kVectorUnit),
                                   Scaled(motion, job_.position - m, kVectorUnit)};
            }
        }
    }

    void KeepVectors(MacroblockInfo& info) const {
        info.vectors = context_.predictors;
        if (!IsP()) return;
        const int factor = job_.afterIntraField ? 2 * kVectorUnit : kVectorUnit / job_.setup.params.ipDistance;
        for (const int r : {0, 1}) info.scaledForward[r] = Scaled(info.vectors[r][0], factor, 1);
    }

    // 7.6.6: what a decoder assumes of a skipped macroblock.
    Motion ImpliedMotion() const {
        // In a B picture previousDirections is 0 at the start of a slice and after an intra
        // macroblock. The motion then has no direction, and callers take that to mean that nothing
        // may be skipped.
        return IsP() ? job_.predictor.Plain(kForward)
                     : job_.predictor.Plain(context_.previousDirections, context_.predictors[0]);
    }

    static bool IsSame(const Motion& motion, const Motion& implied) {
        if (motion.type != MotionType::Whole || motion.directions != implied.directions) return false;
        for (const int s : {0, 1}) {
            const bool same =
                motion.vectors[0][s] == implied.vectors[0][s] && motion.fieldSelect[0][s] == implied.fieldSelect[0][s];
            // A vector of an unused direction may differ, since it takes no part in the
            // prediction.
            if (!same && (motion.directions & DirectionFlag(s)) != 0) return false;
        }
        return true;
    }

    // Only an `inner` macroblock, neither first nor last in its slice, may be skipped.
    void EncodeMacroblock(MacroblockInfo& info, bool inner) {
        // The prediction needs a place even when no reconstruction is kept, because the residual
        // is taken against it.
        const Planes target = job_.reconstruct ? job_.reconstruction.At(context_.x, context_.y) : scratch_.View();
        const Motion implied = ImpliedMotion();
        if (job_.coarsest && job_.type != PictureCodingType::I && !job_.afterIntraField)
            return CodeAsPredicted(info, implied, target, inner);
        if (!job_.recoding || info.skipped || job_.type == PictureCodingType::I) {
            if (inner && implied.directions != 0 && !job_.afterIntraField && decision_.IsSkippable(implied, target)) {
                info.mode = {implied};
                return Skip(info);
            }
            info.mode = decision_.Decide();
        }

        uint32_t pattern = 0;
        if (!info.mode.IsIntra()) {
            job_.predictor.Predict(info.mode.motion, context_.x, context_.y, target);
            pattern = blocks_.QuantiseResidual(context_.source, target, info.mode.fieldDct);
            // A residual that the levels cannot carry (a large change at a fine quantiser in MPEG-1) would leave
            // part of the prediction in the picture: the macroblock is coded by itself.
            if (blocks_.ResidualCut()) info.mode = {{}, info.mode.fieldDct && job_.HasDctType()};
        }
        // Read only now, since a cut residual may have turned the macroblock intra; its pattern is
        // then left unused.
        const Mode& mode = info.mode;
        if (mode.IsIntra()) {
            WriteModes(kIntra, mode);
            band_.intraAcBits += blocks_.CodeIntra(bits_, context_.source, target, mode.fieldDct);
            band_.intraLevelsCut = band_.intraLevelsCut || blocks_.IntraLevelsCut();
            context_.predictors = {};
            ++band_.intraCount;
        } else {
            const bool asImplied = IsSame(mode.motion, implied);
            if (pattern == 0 && asImplied && inner) return Skip(info);
            WritePredicted(mode, pattern != 0, IsP() && asImplied);
            if (pattern != 0) blocks_.CodeResidual(bits_, pattern, target, mode.fieldDct);
        }
        info.skipped = false;
        context_.previousDirections = mode.motion.directions;
        band_.fieldDctBalance += mode.fieldDct ? 1 : -1;
    }

    // The prediction alone: skipped where it may be, else with its vector and no coded blocks. The first macroblock of
    // a B slice has no vector to continue, and takes the forward one of no motion.
    void CodeAsPredicted(MacroblockInfo& info, const Motion& implied, const Planes& target, bool inner) {
        info.mode = {implied.directions != 0 ? implied : job_.predictor.Plain(kForward)};
        if (job_.reconstruct) job_.predictor.Predict(info.mode.motion, context_.x, context_.y, target);
        if (inner && implied.directions != 0) return Skip(info);
        WritePredicted(info.mode, false, false);
        info.skipped = false;
        context_.previousDirections = info.mode.motion.directions;
    }

    // Writes neither bits nor samples: `target` must already hold the prediction. The next
    // macroblock written carries the longer address increment. A P picture's vector predictors
    // start again from zero, while a B picture's stay, because its next skip may repeat them.
    void Skip(MacroblockInfo& info) {
        info.skipped = true;
        ++increment_;
        blocks_.ResetDcPredictors();
        context_.previousDirections = info.mode.motion.directions;
        if (IsP()) context_.predictors = {};
    }

    // The address increment and macroblock_modes.
    void WriteModes(int flags, const Mode& mode) {
        // Each escape stands for the largest increment, 33 in the standard: 40 is written as one
        // escape and the code for 7, and 33 itself needs none.
        for (; increment_ > kMaxAddressIncrement; increment_ -= kMaxAddressIncrement) {
            WriteCode(bits_, kAddressIncrementCodes[kMacroblockEscape]);
        }
        WriteCode(bits_, kAddressIncrementCodes[increment_]);
        increment_ = 1;
        WriteCode(bits_, kMacroblockTypeCodes[TypeIndex(job_.type)][flags]);
        if ((flags & (kForward | kBackward)) != 0 && !job_.coding.framePredFrameDct) {
            // Tables 6-17 and 6-18.
            bits_.Write((mode.motion.type == MotionType::Whole) == job_.predictor.IsFramePicture() ? 2 : 1, 2);
        }
        if ((flags & (kIntra | kPattern)) != 0 && job_.HasDctType()) bits_.WriteFlag(mode.fieldDct);
    }

    void WritePredicted(const Mode& mode, bool coded, bool withoutMotion) {
        blocks_.ResetDcPredictors();
        // The P macroblock type without a vector exists only together with a coded residual. An
        // unmoved macroblock with no residual at the end of a row, which may not be skipped,
        // therefore still writes its zero vector.
        const int directions = coded && withoutMotion ? 0 : mode.motion.directions;
        WriteModes(directions | (coded ? kPattern : 0), mode);
        if (directions == 0) context_.predictors = {};
        for (const int s : {0, 1}) {
            if ((directions & DirectionFlag(s)) != 0) WriteVectors(mode.motion, s);
        }
    }

    // 6.2.5.2.
    void WriteVectors(const Motion& motion, int s) {
        const bool halves = motion.type == MotionType::Halves;
        // Predictors are kept in frame lines, while field vectors in a frame picture count field
        // lines. For a predictor of 10 and a vector of 7 the delta is 7 - 5 = 2, and 14 is stored.
        const int fieldShift = halves && job_.predictor.IsFramePicture() ? 1 : 0;
        for (int r = 0; r < (halves ? 2 : 1); ++r) {
            if (halves || !job_.predictor.IsFramePicture()) bits_.Write(motion.fieldSelect[r][s], 1);
            const Vector vector = motion.vectors[r][s];
            Vector& predictor = context_.predictors[r][s];
            WriteMotionDelta(bits_, vector.x - predictor.x, job_.coding.fCode[s][0]);
            WriteMotionDelta(bits_, vector.y - (predictor.y >> fieldShift), job_.coding.fCode[s][1]);
            predictor = {vector.x, vector.y << fieldShift};
        }
        // One vector serves both halves, so a later macroblock with two vectors predicts each of
        // them from it.
        if (!halves) context_.predictors[1][s] = context_.predictors[0][s];
    }

    const PictureJob& job_;
    Band& band_;
    BitWriter& bits_;
    MacroblockContext context_;
    // Built from job_ and context_, which must be declared before it.
    ModeDecision decision_{job_, context_};
    BlockCoder blocks_{job_};
    MacroblockBuffer scratch_{job_.source};
    // The last macroblock of a row is never skipped, and writing it sets this back to 1, so
    // EncodeRow need not reset it for the next slice.
    int increment_ = 1;
};

}  // namespace

// ISO/IEC 13818-2, 6.2.4 to 6.2.6 and Annex B, each element at its longest: a slice header after 7 bits of alignment; a
// macroblock's address increment with an escape, its modes, four vectors of f_code 9 and its pattern; and blocks of 64
// escaped coefficients, MPEG-1's escape being the longest (ISO/IEC 11172-2, Table B.5f), after the longest DC.
size_t MostSliceBytes(const PictureJob& job) {
    constexpr int64_t kSliceHeaderBits = 7 + 32 + 3 + 5 + 1;
    constexpr int64_t kMacroblockHeaderBits = 2 * 11 + 6 + 2 + 1 + 5 + 4 * (1 + 2 * (11 + 8)) + 9 + 6;
    constexpr int64_t kBlockBits = 10 + 11 + 64 * 28 + 4;
    // In 4:2:0, with 6 blocks, this is 207 + 6 * 1817 = 11109 bits; a row of 45 macroblocks then
    // takes 48 + 45 * 11109 = 499953.
    const int64_t macroblockBits = kMacroblockHeaderBits + job.setup.geometry.BlockCount() * kBlockBits;
    const int64_t rowBits = kSliceHeaderBits + job.Columns() * macroblockBits;
    return static_cast<size_t>((job.Rows() * rowBits + 7) / 8);
}

// The counts in `band` are added to, not reset, so they must be cleared before a new attempt.
void EncodeRows(const PictureJob& job, Band& band) {
    Band local = band;  // Bands lie side by side, on cache lines that they would otherwise fight over.
    RowCoder coder(job, local);
    for (int row = band.firstRow; row < band.endRow; ++row) coder.EncodeRow(row);
    band = local;
}

}  // namespace qre::mpeg2
