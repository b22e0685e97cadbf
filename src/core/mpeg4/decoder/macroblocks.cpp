// The macroblocks of I-, P- and S-VOPs.
#include "core/mpeg4/decoder/vop_decoder.h"

namespace qre::mpeg4 {
namespace {

// Table 6-21: the quantiser from which the DC is coded like the other coefficients, by intra_dc_vlc_thr.
constexpr std::array<int, 8> kDcVlcThresholds = {32, 13, 15, 17, 19, 21, 23, 0};

struct Codes {
    Vlc intraMcbpc{h263::kIntraMcbpcCodes};
    Vlc interMcbpc{h263::kInterMcbpcCodes};
    Vlc cbpy{h263::kCbpyCodes, 6};
    Vlc mvd{h263::kMvdCodes};
    Vlc lumaDcSize{kLumaDcSizeCodes};
    Vlc chromaDcSize{kChromaDcSizeCodes};
};

// The tables are built on the first call and shared by every decoder from then on.
const Codes& GetCodes() {
    static const Codes kCodes;
    return kCodes;
}

// Reads a size, then that many bits, where a leading zero bit means a negative value. With size 3,
// code 5 stays 5, while code 2 becomes 2 + 1 - 8 = -5. Size 0 gives 0.
bool ReadDc(BitReader& bits, int block, int16_t& out) {
    const int size = (block < 4 ? GetCodes().lumaDcSize : GetCodes().chromaDcSize).Decode(bits);
    if (size < 0) return false;
    const auto code = static_cast<int>(bits.Read(size));
    out = static_cast<int16_t>(2 * code >= 1 << size ? code : code + 1 - (1 << size));
    // A marker bit follows sizes above 8, and a zero there counts as damage.
    return size <= 8 || bits.ReadFlag();
}

bool ReadVectorComponent(BitReader& bits, int residualBits, int16_t& out) {
    const int code = GetCodes().mvd.Decode(bits);
    out = 0;
    // Code 0 is a zero difference without sign or residual bits; a negative one is a failed read.
    if (code <= 0) return code == 0;
    const bool negative = bits.ReadFlag();
    // With 2 residual bits, code 3 and residual 1 give (2 << 2) + 1 + 1 = 10.
    const int magnitude = ((code - 1) << residualBits) + static_cast<int>(bits.Read(residualBits)) + 1;
    out = static_cast<int16_t>(negative ? -magnitude : magnitude);
    return true;
}

}  // namespace

// Needs an fcode of at least 1, as fcode - 1 is the number of residual bits.
bool ReadVectorDifference(BitReader& bits, int fcode, MotionVector& out) {
    return ReadVectorComponent(bits, fcode - 1, out.x) && ReadVectorComponent(bits, fcode - 1, out.y);
}

VopDecoder::Outcome VopDecoder::DecodeMacroblock() {
    Macroblock mb;
    const Outcome outcome = ReadType(at_, mb);
    if (outcome != Outcome::Done) return outcome;
    if (mb.coded) {
        if (!ReadPattern(at_, mb)) return Outcome::Damaged;
        ReadQuantChange(at_, mb);
        if (layer_.interlaced) ReadInterlacing(mb);
    }
    if (!ReadVectors(at_)) return Outcome::Damaged;
    // The macroblock before this one may still wait for its overlapped prediction, which needs the
    // vectors just read. It has to be finished before DecodeTexture, which overwrites its residual
    // in residual_.
    FinishOverlapped();
    if (!DecodeTexture(mb)) return Outcome::Damaged;
    // The last macroblock of a row has no right neighbour to wait for.
    if (at_.column == field_.mbWidth - 1) FinishOverlapped();
    return Outcome::Done;
}

// not_coded, mcbpc and mcsel.
VopDecoder::Outcome VopDecoder::ReadType(const Position& at, Macroblock& mb) {
    Motion& motion = field_.records[at.index];
    // The record still holds the motion of an earlier VOP, which must not show through.
    motion = {};
    if (vop_.type != VopType::I && bits_.ReadFlag()) {
        // With a warp, a skipped macroblock follows the global motion and is not marked notCoded,
        // so a later B-VOP does not take it for a plain copy.
        motion.notCoded = !warp_;
        if (warp_) motion.mode = MotionMode::Global;
        return Outcome::Done;
    }
    const int symbol = (vop_.type == VopType::I ? GetCodes().intraMcbpc : GetCodes().interMcbpc).Decode(bits_);
    // A symbol packs the type above two chroma pattern bits: 14 is type 3 with pattern 2.
    const int type = symbol / 4;
    if (type == h263::kStuffing) return Outcome::Stuffing;
    if (symbol < 0 || type == h263::kInter4VQ || (type == h263::kInter4V && context_.shortHeader))
        return Outcome::Damaged;

    mb.coded = true;
    mb.pattern = symbol % 4;
    mb.changesQuant = type == h263::kInterQ || type == h263::kIntraQ;
    // The order of the cases matters: the mcsel bit is read only for macroblocks that are neither
    // intra nor of four vectors.
    if (type >= h263::kIntra) {
        motion.mode = MotionMode::Intra;
    } else if (type == h263::kInter4V) {
        motion.mode = MotionMode::FourVectors;
    } else if (warp_ && bits_.ReadFlag()) {
        motion.mode = MotionMode::Global;
    }
    return Outcome::Done;
}

// ac_pred_flag and cbpy.
bool VopDecoder::ReadPattern(const Position& at, Macroblock& mb) {
    const bool intra = field_.records[at.index].mode == MotionMode::Intra;
    mb.acPrediction = intra && !context_.shortHeader && bits_.ReadFlag();
    const int cbpy = GetCodes().cbpy.Decode(bits_);
    if (cbpy < 0) return false;
    // Inter macroblocks carry the luma pattern inverted: a cbpy of 12 means 3, which lands above
    // the chroma bits as 12.
    mb.pattern |= (intra ? cbpy : 15 - cbpy) << 2;
    return true;
}

void VopDecoder::ReadQuantChange(const Position& at, Macroblock& mb) {
    const int previous = quant_;
    if (mb.changesQuant) quant_ = std::clamp(quant_ + h263::kQuantChange[bits_.Read(2)], 1, h263::kMaxQuant);
    mb.quant = quant_;
    // The threshold is compared with the quantiser before this macroblock's change, except at the
    // start of a packet. With a threshold of 13 and a change from 12 to 14, the DC is separate
    // within a packet but not at its start.
    mb.separateDc = (at.index == at.packetStart ? quant_ : previous) < kDcVlcThresholds[vop_.intraDcVlcThreshold];
}

void VopDecoder::ReadInterlacing(Macroblock& mb) {
    Motion& motion = field_.records[at_.index];
    // Both flags are present only under these conditions, so testing them otherwise would shift
    // all later reads.
    if (motion.mode == MotionMode::Intra || mb.pattern != 0) mb.fieldDct = bits_.ReadFlag();
    if (motion.mode != MotionMode::OneVector || !bits_.ReadFlag()) return;
    motion.mode = MotionMode::Field;
    for (uint8_t& reference : motion.fieldReference) reference = static_cast<uint8_t>(bits_.Read(1));
}

// The predictor is passed by value, so `out` may be the same vector, as it is for B-VOPs. `out` is
// unchanged on failure.
bool VopDecoder::ReadVector(MotionVector predictor, uint32_t fcode, MotionVector& out) {
    MotionVector difference;
    if (!ReadVectorDifference(bits_, static_cast<int>(fcode), difference)) return false;
    out = Wrap(predictor + difference, static_cast<int>(fcode));
    return true;
}

bool VopDecoder::ReadVectors(const Position& at) {
    Motion& motion = field_.records[at.index];
    if (motion.notCoded || motion.mode == MotionMode::Intra) return true;
    if (motion.mode == MotionMode::Global) {
        // DecodeTexture predicts from the warp itself; the mean vector is stored for whatever
        // reads the record later.
        motion.mv.fill(warp_->MeanVector(at));
        return true;
    }
    if (motion.mode == MotionMode::Field) {
        // Both fields share one predictor, with its y halved to field lines.
        const MotionVector predictor = field_.Predict(at);
        for (MotionVector& vector : motion.fieldMv) {
            if (!ReadVector({predictor.x, predictor.y / 2}, vop_.fcodeForward, vector)) return false;
        }
        motion = Motion::Fields(motion.fieldMv, motion.fieldReference);
        return true;
    }
    const int count = motion.mode == MotionMode::FourVectors ? 4 : 1;
    for (int block = 0; block < count; ++block) {
        // Each vector goes straight into the record, where the prediction of the next block can
        // find it.
        if (!ReadVector(field_.Predict(at, block), vop_.fcodeForward, motion.mv[block])) return false;
    }
    // The copy is needed because fill() takes a reference and would otherwise read from the array
    // that it overwrites.
    if (count == 1) motion.mv.fill(MotionVector(motion.mv[0]));
    return true;
}

// Reads the DCs of all blocks ahead of their other coefficients. DecodeIntraBlock then starts from
// mb.dc and, in a data-partitioned layer, reads no DC itself.
bool VopDecoder::ReadDcs(Macroblock& mb) {
    for (int block = 0; mb.separateDc && block < kBlockCount; ++block) {
        if (!ReadDc(bits_, block, mb.dc[block])) return false;
    }
    return true;
}

bool VopDecoder::DecodeTexture(const Macroblock& mb) {
    const Motion& motion = field_.records[at_.index];
    const MacroblockSamples target = Target();
    if (motion.mode == MotionMode::Intra) {
        intraPredictor_.StartMacroblock(at_, mb.quant);
        // Blocks are written as they are decoded, so damage in a later one leaves the earlier ones
        // in the picture.
        for (int block = 0; block < kBlockCount; ++block) {
            const Samples samples = target.Block(block, mb.fieldDct);
            const bool decoded = context_.shortHeader ? DecodeShortHeaderIntraBlock(mb, block, samples)
                                                      : DecodeIntraBlock(mb, block, samples);
            if (!decoded) return false;
        }
        return true;
    }

    if (!ReadResidual(mb)) return false;
    if (motion.mode == MotionMode::Global) {
        warp_->Predict(context_.past, at_, target);
    } else if (!layer_.obmcDisable) {
        // Only the position is noted here; the residual stays in residual_ until FinishOverlapped
        // adds it. This covers macroblocks that are not coded as well.
        overlapped_ = at_;
        return true;
    } else if (motion.notCoded) {
        CopyMacroblock(context_.past.Macroblock(at_.column, at_.row), target);
    } else {
        references_[0].Predict(motion, at_, target);
    }
    residual_.AddTo(target);
    return true;
}

bool VopDecoder::DecodeIntraBlock(const Macroblock& mb, int block, Samples target) {
    Block& levels = residual_.blocks[block];
    const auto prediction = intraPredictor_.Predict(block);
    levels[0] = mb.dc[block];
    if (mb.separateDc && !layer_.dataPartitioned && !ReadDc(bits_, block, levels[0])) return false;

    const bool coded = (mb.pattern & PatternBit(block)) != 0;
    // The direction of the AC prediction picks the scan, unless the VOP demands the alternate
    // vertical one.
    const Scan& scan = mb.acPrediction && !vop_.alternateVerticalScan ? prediction.AcScan() : DefaultScan();
    // Without a separate DC, the DC is the first of these coefficients, so reading starts at index
    // 0.
    if (coded && !intraCode_.Read(bits_, scan, mb.separateDc ? 1 : 0, levels)) return false;

    levels[0] = static_cast<int16_t>(h263::ClipCoefficient(levels[0] + prediction.dcLevel));
    if (mb.acPrediction) {
        const auto predicted = prediction.AcLevels(mb.quant);
        for (size_t i = 0; i < predicted.size(); ++i) {
            // i + 1 steps over the DC: with a step of 8, the first two predictions go to levels 8
            // and 16.
            int16_t& level = levels[(i + 1) * prediction.Step()];
            level = static_cast<int16_t>(h263::ClipCoefficient(level + predicted[i]));
        }
    }
    // Store must see the levels after prediction, since later blocks predict from them. AC
    // prediction can fill a block that has no coefficients of its own, hence the second condition.
    ReconstructIntra(layer_, mb.quant, intraPredictor_.Store(block, levels), coded || mb.acPrediction, levels, target);
    return true;
}

// Short headers have a fixed 8-bit DC and no prediction; a DC of 0 from IntraDc marks an invalid
// code.
bool VopDecoder::DecodeShortHeaderIntraBlock(const Macroblock& mb, int block, Samples target) {
    const int dc = h263::IntraDc(static_cast<int>(bits_.Read(8)));
    const bool coded = (mb.pattern & PatternBit(block)) != 0;
    if (dc == 0 || (coded && !intraCode_.Read(bits_, kZigzagScan, 1, residual_.blocks[block]))) return false;
    ReconstructIntra(layer_, mb.quant, dc, coded, residual_.blocks[block], target);
    return true;
}

bool VopDecoder::ReadResidual(const Macroblock& mb) {
    // Set even when no block is coded, so that AddTo does not work with the pattern of an earlier
    // macroblock.
    residual_.pattern = mb.pattern;
    residual_.fieldDct = mb.fieldDct;
    for (int block = 0; mb.pattern != 0 && block < kBlockCount; ++block) {
        if ((mb.pattern & PatternBit(block)) == 0) continue;
        if (!interCode_.Read(bits_, DefaultScan(), 0, residual_.blocks[block])) return false;
        DequantizeInter(layer_, mb.quant, residual_.blocks[block]);
    }
    return true;
}

void VopDecoder::FinishOverlapped() {
    if (!overlapped_) return;
    // Uses the noted position, as at_ may already be one macroblock further.
    const MacroblockSamples target = context_.current.Macroblock(overlapped_->column, overlapped_->row);
    references_[0].PredictOverlapped(field_, *overlapped_, target);
    residual_.AddTo(target);
    // Keeps a second call from adding the residual twice.
    overlapped_.reset();
}

}  // namespace qre::mpeg4
