/*
 * Codes a picture macroblock by macroblock in raster order, writing its bits and building the
 * reconstruction in the target frame. For a P picture the modes and vectors come from the job; an
 * inter macroblock is predicted into the target, transformed, quantised, written and
 * reconstructed, and one whose DC would not fit is coded as intra instead. With advanced intra
 * coding the predictor carries coefficients from block to block and from row to row, so every
 * macroblock must either update or forget its column.
 */
#include "core/h263/encoder/picture_encoder.h"

#include "core/h263/picture_header.h"
#include "core/syntax/h263/tables.h"

namespace qre::h263 {
namespace {

constexpr int kLevelsWithCodes = 32;

// By LAST, RUN and LEVEL.
using EventCodes = std::array<std::array<std::array<CodeWord, kLevelsWithCodes>, 64>, 2>;

constexpr EventCodes IndexCodes(std::span<const CoefficientCode> table) {
    EventCodes codes{};
    // Combinations without an entry keep a word of length 0, which `WriteEvents` takes as the sign
    // to escape.
    for (const auto& [word, last, run, level] : table) codes[last][run][level] = word;
    return codes;
}

constexpr EventCodes kOrdinaryEvents = IndexCodes(kCoefficientCodes);
constexpr EventCodes kAdvancedIntraEvents = IndexCodes(kAdvancedIntraCodes);

// By `IntraMode`.
constexpr CodeWord kIntraModeCodes[] = {{0, 1}, {2, 2}, {3, 2}};
// In the order of `IntraMode`. Ordinary intra blocks use the first entry, because their mode is
// set to `Dc`.
constexpr Scan kIntraModeScans[] = {kZigzag, Scan(kAlternateHorizontalScan), Scan(kAlternateVerticalScan)};

// 5.4.2 and T.4.
void WriteEvents(BitWriter& writer, const CodedBlock& block, const EventCodes& codes, const Scan& scan) {
    // Events go through a copy, and `writer` only advances when the copy is assigned back at the
    // end.
    BitWriter bits = writer;
    block.ForEachEvent(scan, [&](int run, int level, bool last) {
        const int size = std::abs(level);
        const CodeWord word = size < kLevelsWithCodes ? codes[last ? 1 : 0][run][size] : CodeWord{};
        if (word.length != 0) return WriteSignedCode(bits, word, level);
        WriteCode(bits, kCoefficientEscape);
        bits.Write((last ? 64 : 0) | run, 7);
        // -128 is no level but the mark that an extended level follows.
        bits.Write(size <= kMaxLevel ? level : -128, 8);
        // The low five bits go before the high six. Level 200 is 6 * 32 + 8, so the field holds 8
        // << 6 | 6 = 518.
        if (size > kMaxLevel) bits.Write((level & 31) << 6 | (level >> 5 & 63), 11);
    });
    writer = bits;
}

// Table D.3.
void WriteReversible(BitWriter& bits, int value) {
    bits.WriteFlag(value == 0);
    if (value == 0) return;
    const auto size = static_cast<unsigned>(std::abs(value));
    // The leading one is implied. Each lower bit is followed by a 1, and the sign by a 0: 5
    // becomes 0 01 11 00.
    for (int bit = static_cast<int>(std::bit_width(size)) - 2; bit >= 0; --bit) bits.Write(size >> bit << 1 | 1, 2);
    bits.Write(value < 0 ? 2 : 0, 2);
}

}  // namespace

void PictureEncoder::Encode() {
    const Frame& frame = job_.frames.source;
    for (int y = 0; y < frame.Rows(); ++y) {
        // A row that may not predict from the row above it starts a new group.
        if (job_.TopRow(y) == y) StartGob(y);
        for (int x = 0; x < frame.Columns(); ++x) {
            if (intraPicture_ || job_.motion[{x, y}].withoutMotion || !CodeInter({x, y})) {
                CodeIntra({x, y});
            } else if (job_.setup.AdvancedIntraCoding != 0) {
                // Later macroblocks must not predict from coefficients that an older intra
                // macroblock left in this column.
                intraPredictor_.Forget(x);
            }
        }
    }
}

// 5.2.
void PictureEncoder::StartGob(int row) {
    // Row 0 needs this too, although the picture header stands in for its group header.
    if (job_.setup.AdvancedIntraCoding != 0) intraPredictor_.Restart(job_.frames.source.Columns());
    if (row == 0) return;
    if (job_.setup.GOBHeaders >= 2) bits_.AlignToByte();
    bits_.Write(1, kGobStartCodeLength);
    bits_.Write(row / RowsPerGob(job_.setup.Height), 5);
    bits_.Write(0, 2);  // GFID.
    bits_.Write(job_.quant, 5);
}

void PictureEncoder::CodeIntra(Vector mb) {
    // Overwrites the vectors, also when `CodeInter` has just given up, so that later neighbours
    // see an intra macroblock.
    job_.motion[mb] = {.coded = true, .withoutMotion = true};
    coder_.TransformIntra(job_.frames.source, mb);
    const bool advanced = job_.setup.AdvancedIntraCoding != 0;
    const IntraMode mode = advanced ? ChooseIntraMode(mb.x) : IntraMode::Dc;
    // Quantising comes before any writing, since the codes below already tell which blocks have
    // events.
    const int pattern = advanced ? QuantizeAdvancedIntra(mb.x, mode) : Quantize(BlockKind::Intra, kAllBlocks);

    // The low two bits of the pattern are the chroma blocks and the upper four the luma blocks: 45
    // splits into 1 and 11.
    const int mcbpc = 4 * kIntra + pattern % 4;
    if (!intraPicture_) bits_.WriteFlag(false);  // COD.
    WriteCode(bits_, intraPicture_ ? kIntraMcbpcCodes[mcbpc] : kInterMcbpcCodes[mcbpc]);
    if (advanced) WriteCode(bits_, kIntraModeCodes[static_cast<int>(mode)]);
    WriteCode(bits_, kCbpyCodes[pattern / 4]);
    for (const CodedBlock& block : coder_.blocks) {
        if (!advanced) block.WriteIntraDc(bits_);
        WriteEvents(bits_, block, advanced ? kAdvancedIntraEvents : kOrdinaryEvents,
                    kIntraModeScans[static_cast<int>(mode)]);
    }
    // `QuantizeAdvancedIntra` has already left the dequantised blocks in the residual, with the
    // prediction added.
    if (advanced) return coder_.residual.Put(coder_.dct, job_.frames.target, mb);
    coder_.Reconstruct(job_.frames.target, mb, true, pattern);
}

// Weighs what each mode leaves of the first row and column of the luma blocks.
IntraMode PictureEncoder::ChooseIntraMode(int column) {
    constexpr int kAcWeight = 32;
    // The trial below overwrites this column's slot, and the real coding has to start from the
    // saved one.
    const IntraPredictor::Slot above = intraPredictor_.Save(column);
    std::array<int, 3> costs{};
    for (int block = 0; block < kLumaBlocks; ++block) {
        for (int mode = 0; mode < 3; ++mode) {
            Coefficients rest = coder_.blocks[block].Values();
            intraPredictor_.Apply(column, block, static_cast<IntraMode>(mode), -1, rest);
            costs[mode] += std::abs(rest[0]);
            for (int i = 1; i < 8; ++i) costs[mode] += kAcWeight * (std::abs(rest[i]) + std::abs(rest[8 * i]));
        }
        // The next luma blocks predict from this one, whose unquantised coefficients stand in for
        // the reconstruction that does not exist yet.
        intraPredictor_.Store(column, block, coder_.blocks[block].Values());
    }
    intraPredictor_.Restore(column, above);

    const auto cost = [&](IntraMode mode) { return costs[static_cast<int>(mode)]; };
    // On a tie the earlier mode in the list wins, `Dc` before the others.
    return std::ranges::min({IntraMode::Dc, IntraMode::Horizontal, IntraMode::Vertical}, {}, cost);
}

// Each block is predicted from the reconstruction of those before it, which is left in the residual.
int PictureEncoder::QuantizeAdvancedIntra(int column, IntraMode mode) {
    int pattern = 0;
    for (int block = 0; block < kBlocks; ++block) {
        intraPredictor_.Apply(column, block, mode, -1, coder_.blocks[block].Values());
        pattern |= Quantize(BlockKind::AdvancedIntra, PatternBit(block));
        coder_.blocks[block].Dequantize(coder_.residual.blocks[block]);
        intraPredictor_.Reconstruct(column, block, mode, coder_.residual.blocks[block]);
    }
    // Outside the `Dc` mode prediction can put AC coefficients even into a block that sends none.
    coder_.residual.withAc = mode == IntraMode::Dc ? pattern : kAllBlocks;
    return pattern;
}

bool PictureEncoder::CodeInter(Vector mb) {
    const auto& [source, reference, target] = job_.frames;
    const MacroblockInfo& info = job_.motion[mb];
    const bool overlapped = job_.setup.AdvancedPrediction != 0;
    if (overlapped) {
        // The prediction is written to the target, where the transform subtracts it and the
        // reconstruction adds to it.
        job_.motion.PredictOverlapped(reference, target, mb, job_.rounding);
    } else {
        PredictMacroblock(reference, target, mb, info.vectors, job_.rounding);
    }
    int pattern = info.coded ? coder_.TransformInter(source, target, mb, job_.SadOf(mb), job_.quant) : 0;
    // Under Annex F and D.2 the neighbours already depend on this macroblock's vectors.
    if (!overlapped && job_.setup.Coding() != VectorCoding::LongRange && DcOverflows(pattern)) return false;
    // No bits have been written so far, which lets the check above hand the macroblock over to
    // `CodeIntra`.
    pattern = Quantize(BlockKind::Inter, pattern);

    const bool skipped = pattern == 0 && info.vectors == BlockVectors{};
    bits_.WriteFlag(skipped);
    // The target already holds the prediction, which is all that a skipped macroblock shows.
    if (skipped) return true;
    const bool oneVector = info.vectors == Spread(info.vectors[0]);
    WriteCode(bits_, kInterMcbpcCodes[4 * (oneVector ? kInter : kInter4V) + pattern % 4]);
    // Inter macroblocks use the luma pattern inverted: no coded luma block gives index 15.
    WriteCode(bits_, kCbpyCodes[15 - pattern / 4]);
    for (int block = 0; block < (oneVector ? 1 : kLumaBlocks); ++block) {
        WriteVector(info.vectors[block] - job_.motion.Predictor(mb, block, job_.TopRow(mb.y)));
    }
    for (int block = 0; block < kBlocks; ++block) {
        if ((pattern & PatternBit(block)) != 0) WriteEvents(bits_, coder_.blocks[block], kOrdinaryEvents, kZigzag);
    }
    coder_.Reconstruct(target, mb, false, pattern);
    return true;
}

bool PictureEncoder::DcOverflows(int pattern) {
    for (int block = 0; block < kBlocks; ++block) {
        const int quant = QuantOf(block);
        // Taking off `quant / 2` and dividing by `2 * quant` gives `kMaxLevel + 1`, the first
        // level out of range.
        const int limit = 2 * quant * (kMaxLevel + 1) + quant / 2;
        if ((pattern & PatternBit(block)) != 0 && std::abs(coder_.blocks[block].Values()[0]) >= limit) return true;
    }
    return false;
}

// Quantises the blocks of `pattern`, and returns those that have something to send.
int PictureEncoder::Quantize(BlockKind kind, int pattern) {
    constexpr int kMaxExtendedLevel = 1023;
    constexpr int kFirstQuantWithoutExtension = 8;
    for (int block = 0; block < kBlocks; ++block) {
        if ((pattern & PatternBit(block)) == 0) continue;
        const int quant = QuantOf(block);
        // Decided for each block, because under Annex T luma and chroma can have different
        // quantisers.
        const bool extended = job_.setup.ModifiedQuantization != 0 && quant < kFirstQuantWithoutExtension;
        coder_.blocks[block].Quantize(kind, quant, extended ? kMaxExtendedLevel : kMaxLevel);
        if (!coder_.blocks[block].HasEvents()) pattern ^= PatternBit(block);
    }
    return pattern;
}

void PictureEncoder::WriteVector(Vector difference) {
    if (job_.setup.Coding() == VectorCoding::Reversible) {
        WriteReversible(bits_, difference.x);
        WriteReversible(bits_, difference.y);
        // Two differences of 1 are six zero bits in a row; the extra 1 keeps them from adding to a
        // false start code.
        if (difference == Vector{1, 1}) bits_.WriteFlag(true);
        return;
    }
    // Brings the difference into the range of the code table. Long-range vectors are wrapped here
    // as well.
    difference = Wrap(difference, VectorCoding::Baseline);
    for (const int value : {difference.x, difference.y}) {
        if (value == 0) {
            WriteCode(bits_, kMvdCodes[0]);
        } else {
            WriteSignedCode(bits_, kMvdCodes[std::abs(value)], value);
        }
    }
}

int PictureEncoder::QuantOf(int block) const {
    return block >= kLumaBlocks && job_.setup.ModifiedQuantization != 0 ? kChromaQuant[job_.quant] : job_.quant;
}

}  // namespace qre::h263
