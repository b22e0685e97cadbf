/*
 * Decodes a picture row by row, and fills what it cannot read from another frame. Decode
 * alternates between GOB headers, rows and concealment, with next_ marking the first macroblock
 * still to be read. Within a row, reading a macroblock stores its vectors and quantizer in the
 * motion field and its residual in one of two slots; Reconstruct later turns the slot into
 * samples. The current quantizer and topRow_ carry over from row to row until a header replaces
 * them.
 */
#include "core/h263/picture_decoder.h"

#include "core/h263/block_layer.h"
#include "core/h263/deblocking.h"
#include "core/syntax/h263/quantizer.h"
#include "core/syntax/h263/tables.h"
#include "core/syntax/h26x/decoder.h"

namespace qre::h263 {
namespace {

constexpr int kEndOfSequence = 31;

VectorCoding VectorCodingOf(const PictureHeader& header) {
    if (!header.options.unrestrictedVectors) return VectorCoding::Baseline;
    return header.extended ? VectorCoding::Reversible : VectorCoding::LongRange;
}

}  // namespace

bool PictureDecoder::Decode(BitReader& bits, const PictureHeader& header, const PictureContext& context) {
    bits_ = bits;
    header_ = header;
    context_ = context;
    vectorCoding_ = VectorCodingOf(header);
    quant_ = header.quant;
    next_ = {};
    topRow_ = 0;
    const int columns = context.target->Columns();
    const int rows = context.target->Rows();
    const int rowsPerGob = RowsPerGob(header.size.y);
    context.motion->Resize(columns, rows);
    if (header.type == PictureType::B) {
        // The motion field in the context belongs to the later picture, so a B picture keeps its
        // vectors in fields of its own.
        bForward_.Resize(columns, rows);
        bBackward_.Resize(columns, rows);
    }

    bool sound = true;
    bool lost = false;
    while (next_.y < rows) {
        const bool mayHaveHeader = context.hasGobHeaders && next_.y > 0 && next_.y % rowsPerGob == 0;
        // A peeked 1 is the start code itself; 0 means that stuffing zeros come before it.
        if (lost || (mayHaveHeader && bits_.Peek(kGobStartCodeLength) <= 1)) {
            // After a loss the current GOB's header is already used up, so only a later one will
            // do: damage in row 4 with one row per GOB asks for GN 5 or more.
            const auto gob =
                context.hasGobHeaders ? ReadGobHeader(next_.y / rowsPerGob + (lost ? 1 : 0)) : std::nullopt;
            // Without a usable header this becomes the picture's height, and all the rest is
            // concealed.
            topRow_ = std::min(gob.value_or(rows) * rowsPerGob, rows);
            if (gob == kEndOfSequence) topRow_ = rows;
            // Holds only if reading stopped exactly where the new GOB starts. Then Conceal has
            // nothing to do.
            sound &= next_ == Vector{0, topRow_};
            Conceal(topRow_);
            if (topRow_ == rows) break;
        }
        // Intra prediction must not reach across a GOB header, so its memory starts afresh there.
        if (header.options.advancedIntra && next_.y == topRow_) intraPredictor_.Restart(columns);
        lost = !DecodeRow(next_.y);
    }
    if (header.options.deblocking) Deblock(*context.target, *context.motion, header.options.modifiedQuant);
    bits = bits_;
    return sound;
}

// Reads on to the next sound GOB header and returns its GN; nothing if the picture has none.
std::optional<int> PictureDecoder::ReadGobHeader(int firstAllowed) {
    while (SeekStartCode(bits_, kGobStartCodeLength)) {
        bits_.Skip(kGobStartCodeLength);
        const auto number = static_cast<int>(bits_.Read(5));
        // GN 0 is part of a picture start code: the search has run into the next picture.
        if (number == 0) break;
        if (number == kEndOfSequence) return number;
        bits_.Skip(header_.multipoint ? 4 : 2);  // GSBI, GFID.
        quant_ = static_cast<int>(bits_.Read(5));
        const bool inPicture = number * RowsPerGob(header_.size.y) < context_.target->Rows();
        // A header that fails these tests is passed over and the search goes on. Accepting a
        // smaller number would decode finished rows again.
        if (quant_ != 0 && number >= firstAllowed && inPicture) return number;
    }
    return std::nullopt;
}

bool PictureDecoder::DecodeRow(int row) {
    // Overlapped prediction needs the vectors to the right, so under Annex F reconstruction is a macroblock late.
    const int lag = header_.options.advancedPrediction ? 1 : 0;
    const int columns = context_.target->Columns();
    bPartPredictor_ = {};
    for (next_ = {0, row}; next_.x < columns; ++next_.x) {
        // Two slots suffice, since at most one macroblock waits while its right neighbour is read.
        Macroblock& mb = macroblocks_[next_.x % 2];
        mb.place = next_;
        const uint64_t start = bits_.Position();
        if (!ReadMacroblock(mb) || bits_.Overrun()) {
            mb = {};
            // A failed reading may leave some vectors behind, and overlapped prediction of the
            // left neighbour reads this record. Zero vectors agree with the plain copy that
            // Conceal makes.
            InfoOf(next_) = {};
            bits_.Seek(start);  // The failed reading may have run into a start code.
            break;
        }
        if (next_.x >= lag) Reconstruct(macroblocks_[(next_.x - lag) % 2]);
    }
    // Finishes the macroblock still waiting: the last of the row, or the one before the failure.
    if (lag > 0 && next_.x > 0) Reconstruct(macroblocks_[(next_.x - 1) % 2]);
    if (next_.x < columns) return false;
    next_ = {0, row + 1};
    return true;
}

void PictureDecoder::Conceal(int endRow) {
    const bool upward = header_.type == PictureType::EI || header_.type == PictureType::EP;
    const Frame& source = upward ? *context_.backward : *context_.forward;
    // The first row resumes at next_.x and later ones start at 0. At the end next_ is {0, endRow},
    // ready for decoding.
    for (; next_.y < endRow; next_ = {0, next_.y + 1}) {
        for (; next_.x < source.Columns(); ++next_.x) {
            context_.target->CopyMacroblock(source, next_);
            if (context_.bPart != nullptr) context_.bPart->CopyMacroblock(source, next_);
            InfoOf(next_) = {.concealed = true};
        }
    }
}

bool PictureDecoder::ReadMacroblock(Macroblock& mb) {
    static const Vlc intraCodes(kIntraMcbpcCodes);
    static const Vlc interCodes(kInterMcbpcCodes);
    // The field keeps the records of the picture before, so a macroblock that is not coded would
    // otherwise inherit old vectors.
    InfoOf(mb.place) = {};
    if (InAnnexO()) return ReadLayerMacroblock(mb);

    // Table 8 leaves 0000 0000 0110 1 unassigned; it is read as its neighbour 0000 0000 0110 0, INTER4V+Q with CBPC 1.
    constexpr CodeWord kUnassignedInter4VQ = {0xD, 13};
    const bool intraPicture = header_.type == PictureType::I;
    while (intraPicture || !bits_.ReadFlag()) {
        if (!intraPicture && bits_.Peek(kUnassignedInter4VQ.length) == kUnassignedInter4VQ.bits) {
            bits_.Skip(kUnassignedInter4VQ.length);
            return ReadBaseMacroblock(mb, 4 * kInter4VQ + 1);
        }
        const int mcbpc = (intraPicture ? intraCodes : interCodes).Decode(bits_);
        if (mcbpc < 0) return false;
        // The index packs type and CBPC as 4 * type + CBPC, so 13 is type 3 with CBPC 1.
        if (mcbpc / 4 != kStuffing) return ReadBaseMacroblock(mb, mcbpc);
    }
    // Only skipped macroblocks get here. The slot still holds an older macroblock, so its modes
    // must be set again.
    mb.prediction = Prediction::Forward;
    if (header_.HasBPart()) {
        mb.bPrediction = Prediction::Bidirectional;
        mb.forward = mb.backward = {};
        bPartPredictor_ = {};
    }
    if (header_.options.advancedIntra) intraPredictor_.Forget(mb.place.x);
    return true;
}

// What follows MCBPC.
bool PictureDecoder::ReadBaseMacroblock(Macroblock& mb, int mcbpc) {
    const int type = mcbpc / 4;
    const bool intra = type == kIntra || type == kIntraQ;
    const bool hasBPart = header_.HasBPart();
    mb.prediction = intra ? Prediction::Intra : Prediction::Forward;
    ReadIntraMode(mb);
    const PbMode mode = hasBPart ? ReadPbMode() : PbMode{};
    const int bPattern = mode.hasPattern ? static_cast<int>(bits_.Read(6)) : 0;
    const int pattern = ReadPattern(mcbpc % 4, !intra);
    if (pattern < 0) return false;
    if ((type == kInterQ || type == kIntraQ || type == kInter4VQ) && !ReadQuantChange()) return false;

    MacroblockInfo& info = InfoOf(mb.place);
    info.coded = true;
    info.quant = static_cast<uint8_t>(quant_);
    // In a PB frame even an intra macroblock carries vectors if its B part is predicted
    // bidirectionally.
    info.withoutMotion = intra && !(hasBPart && mode.prediction == Prediction::Bidirectional);
    if (!info.withoutMotion) {
        const int count = type == kInter4V || type == kInter4VQ ? kLumaBlocks : 1;
        for (int block = 0; block < count; ++block) {
            Vector vector = context_.motion->Predictor(mb.place, block, topRow_);
            if (!ReadVector(bits_, vectorCoding_, vector)) return false;
            info.vectors[block] = vector;
            // A single vector fills all four places, because neighbours look up particular blocks.
            if (count == 1) info.vectors = Spread(vector);
        }
    }
    if (!hasBPart) return ReadBlocks(mb, pattern);

    // Scales the quantizer by 5/4 to 8/4: with dbquant 2, a quantizer of 10 becomes 7 * 10 / 4 =
    // 17.
    const int bQuant = std::min((5 + header_.dbquant) * quant_ / 4, kMaxQuant);
    return ReadBPartVectors(mb, mode) && ReadBlocks(mb, pattern) &&
           ReadInterBlocks(bits_, header_, bPattern, bQuant, mb.bResidual);
}

void PictureDecoder::ReadIntraMode(Macroblock& mb) {
    if (!header_.options.advancedIntra) return;
    if (mb.prediction != Prediction::Intra) return intraPredictor_.Forget(mb.place.x);
    mb.intraMode = IntraMode::Dc;
    // The codes are 0 for Dc, 10 for Vertical and 11 for Horizontal.
    if (bits_.ReadFlag()) mb.intraMode = bits_.ReadFlag() ? IntraMode::Horizontal : IntraMode::Vertical;
}

// Reads CBPY and returns the whole pattern, or -1.
int PictureDecoder::ReadPattern(int cbpc, bool complemented) {
    static const Vlc codes(kCbpyCodes, 6);
    const int cbpy = codes.Decode(bits_);
    if (cbpy < 0 || cbpc < 0) return -1;
    if (header_.options.alternativeInterVlc && cbpc == 3) complemented = false;  // S.3.
    // Luma takes the upper four bits and chroma the lower two. A complemented CBPY of 3 with CBPC
    // 2 gives 12 * 4 + 2 = 50.
    return (complemented ? 15 - cbpy : cbpy) * 4 + cbpc;
}

bool PictureDecoder::ReadQuantChange() {
    if (!header_.options.modifiedQuant) {
        quant_ = std::clamp(quant_ + kQuantChange[bits_.Read(2)], 1, kMaxQuant);
    } else if (bits_.ReadFlag()) {
        quant_ += (bits_.ReadFlag() ? kQuantChange11 : kQuantChange10)[quant_];
    } else {
        quant_ = static_cast<int>(bits_.Read(5));
    }
    // Five explicit bits can be 0, which is no quantizer, so the macroblock is refused.
    return quant_ != 0;
}

bool PictureDecoder::ReadBlocks(Macroblock& mb, int pattern) {
    if (mb.prediction != Prediction::Intra) return ReadInterBlocks(bits_, header_, pattern, quant_, mb.residual);
    if (!header_.options.advancedIntra) return ReadIntraBlocks(bits_, header_, pattern, quant_, mb.residual);
    if (!ReadAdvancedIntraBlocks(bits_, header_, pattern, quant_, mb.intraMode, mb.residual)) return false;
    // Prediction from neighbouring blocks happens while reading, in block order, so it does not
    // wait for the delayed reconstruction.
    for (int block = 0; block < kBlocks; ++block) {
        intraPredictor_.Reconstruct(mb.place.x, block, mb.intraMode, mb.residual.blocks[block]);
    }
    return true;
}

void PictureDecoder::Reconstruct(Macroblock& mb) {
    Frame& target = *context_.target;
    if (mb.prediction == Prediction::Intra) {
        mb.residual.Put(dct_, target, mb.place);
    } else {
        if (InAnnexO()) {
            PredictLayerMacroblock(mb);
        } else if (header_.options.advancedPrediction) {
            // Skipped macroblocks take this way too, as their neighbours' vectors still count in
            // the blend.
            context_.motion->PredictOverlapped(*context_.forward, target, mb.place, header_.rounding);
        } else if (const MacroblockInfo& info = InfoOf(mb.place); info.coded) {
            PredictMacroblock(*context_.forward, target, mb.place, info.vectors, header_.rounding);
        } else {
            target.CopyMacroblock(*context_.forward, mb.place);
        }
        mb.residual.Add(dct_, target, mb.place);
    }
    // The B part comes last because its backward prediction draws on the macroblock just rebuilt
    // in the target.
    if (context_.bPart != nullptr) ReconstructBPart(mb);
}

}  // namespace qre::h263
