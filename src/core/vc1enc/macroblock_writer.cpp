/*
 * Turns a macroblock whose modes, vectors and levels are already decided into bits, and prices
 * such choices without keeping the bits. The constructor takes the code tables and scans from the
 * picture header, and `WriteMacroblock` then branches by picture and motion type, sends the mode,
 * vectors and pattern, and goes on to the blocks. Most counting methods run the same writers into
 * a scratch `BitWriter`. AC levels are instead priced by arithmetic in `RunLevelBits`, which has
 * to change together with `WriteRunLevel` and `WriteEscaped`. `escapeSizesSent` is the caller's
 * state, passed down by reference from block to block.
 */
#include "core/vc1enc/macroblock_writer.h"

#include <bit>
#include <cstdlib>
#include <vector>

#include "core/syntax/vc1/intra_prediction.h"

namespace qre::vc1 {
namespace {

void Put(CodeWord word, BitWriter& bits) {
    bits.Write(word.bits, word.length);
}

// The sign goes in as the lowest bit, after the code itself, so the magnitude alone picks the
// code.
void PutSigned(CodeWord word, int value, BitWriter& bits) {
    bits.Write(word.bits << 1 | (value < 0 ? 1 : 0), word.length + 1);
}

}  // namespace

// A coding set by LAST, run and level.
class MacroblockWriter::AcCodes {
public:
    // Spreads the set's list into a table for direct lookup. Entries that the set does not list
    // keep a length of zero, which is how `Find` reports a missing code. `set` is a reference, so
    // the coding set has to outlive this object.
    explicit AcCodes(const CodingSet& codingSet) : set(codingSet) {
        for (const AcCode& code : set.codes) words_[code.last][code.level][code.run] = code.word;
    }

    // Builds the tables of all coding sets on the first call and keeps them until the program
    // ends, so a writer can hold references to them and creating one per picture stays cheap. The
    // index is the set's place in `kCodingSets`.
    static const AcCodes& Of(int index) {
        static const std::vector<AcCodes> kAll(kCodingSets.begin(), kCodingSets.end());
        return kAll[index];
    }

    // Of no length if the set has none.
    CodeWord Find(bool last, int run, int magnitude) const {
        // Only the upper end of the magnitude is tested, since escaped levels can exceed the
        // table. The caller has to keep `run` within 0 to 63 and the magnitude from going
        // negative.
        return magnitude < kLimit ? words_[last][magnitude][run] : CodeWord{};
    }

    const CodingSet& set;

private:
    static constexpr int kLimit = 64;
    std::array<std::array<std::array<CodeWord, kLimit>, kLimit>, 2> words_{};
};

MacroblockWriter::MacroblockWriter(const PictureHeader& picture, Profile profile)
    : picture_(picture),
      intraLumaCodes_(AcCodes::Of(CodingSetIndex(true, picture.intraLumaAcTable, picture.pqIndex))),
      otherCodes_(AcCodes::Of(CodingSetIndex(false, picture.acTable, picture.pqIndex))),
      interScans_(InterScansOf(profile, picture.coding)),
      transformTable_(TransformTableOf(picture.quantizer.quant)) {
    for (const IntraDirection direction : {IntraDirection::None, IntraDirection::Left, IntraDirection::Top}) {
        const auto index = static_cast<size_t>(direction);
        scans_[index] = IntraScanOf(picture, direction != IntraDirection::None, direction);
        // `positions_` is the inverse of `scans_`: one maps a scan position to a coefficient, the
        // other a coefficient to its scan position. `WriteBlockAC` needs both, one to order the
        // levels and the other to fetch them.
        for (uint8_t position = 0; position < 64; ++position) positions_[index][scans_[index][position]] = position;
    }
}

// 8.1.3.1: the two finest quantisers add bits to the code.
void MacroblockWriter::WriteBlockDC(int block, int differential, BitWriter& bits) const {
    const auto& codes = kDcCodes[picture_.dcTable][block < kLumaBlocks ? 0 : 1];
    if (differential == 0) return Put(codes[0], bits);
    const int magnitude = std::abs(differential);
    // Two extra bits at quantiser 1, one at 2 and none from 3 on. At quantiser 1 a differential of
    // -10 gives symbol (9 >> 2) + 1 = 3, then the low two bits of 9, which are 01, then a sign bit
    // of 1. A decoder gets back 2 * 4 + 1 + 1 = 10.
    const int extraBits = std::max(3 - picture_.quantizer.quant, 0);
    const int symbol = std::min(((magnitude - 1) >> extraBits) + 1, kDcEscape);
    Put(codes[symbol], bits);
    if (symbol == kDcEscape) {
        // The escape carries the magnitude itself, not less one, in a field that widens with the
        // extra bits: 10 bits at quantiser 1.
        bits.Write(magnitude, 8 + extraBits);
    } else {
        bits.Write(magnitude - 1, extraBits);
    }
    bits.WriteFlag(differential < 0);
}

// 8.1.3.4. The widest level field holds any level that 8-bit samples give with the picture's quantiser.
void MacroblockWriter::WriteEscaped(const AcCodes& codes, bool last, int run, int level, bool& escapeSizesSent,
                                    BitWriter& bits) const {
    constexpr int kRunBits = 6;
    const int magnitude = std::abs(level);
    Put(codes.set.escape, bits);
    // First escape mode: the level is lowered by the delta for this run and sent with an ordinary
    // code. If the delta is 4, a level of -6 goes out as the code of magnitude 2 with a negative
    // sign.
    if (const CodeWord word = codes.Find(last, run, magnitude - codes.set.deltaLevel[last][run]); word.length != 0) {
        bits.WriteFlag(true);
        return PutSigned(word, level, bits);
    }
    // Second mode: the level stays and the run is shortened. The test also bounds the index into
    // `deltaRun`, which goes by magnitude. With a run of 9 and a delta of 6, the code is that of
    // run 9 - 6 - 1 = 2; a negative result means the mode cannot be used.
    if (magnitude <= codes.set.deltaLevel[last][0]) {
        const int shorterRun = run - codes.set.deltaRun[last][magnitude] - 1;
        if (const CodeWord word = shorterRun >= 0 ? codes.Find(last, shorterRun, magnitude) : CodeWord{};
            word.length != 0) {
            bits.Write(0b01, 2);
            return PutSigned(word, level, bits);
        }
    }
    // Third mode: last flag, run, sign and level in plain fields, for whatever the other two
    // cannot express.
    bits.Write(0b00, 2);
    bits.WriteFlag(last);
    const bool fine = picture_.quantizer.quant < 8;
    // The field sizes go out only with the first escape of this mode, and later ones rely on them.
    // The same flag therefore has to accompany all macroblocks that share those sizes.
    if (!escapeSizesSent) {
        // This code and the width of the magnitude below form a pair, both chosen by `fine`: 11
        // bits under quantiser 8, otherwise 8. Changing one alone would make a decoder read levels
        // of the wrong width.
        Put(fine ? CodeWord{0b00011, 5} : CodeWord{0b000000, 6}, bits);  // ESCLVLSZ
        bits.Write(kRunBits - 3, 2);
        escapeSizesSent = true;
    }
    bits.Write(run, kRunBits);
    bits.WriteFlag(level < 0);
    bits.Write(magnitude, fine ? 11 : 8);
}

inline void MacroblockWriter::WriteBlockAC(int block, const CodedBlock& coded, bool intra, int scan,
                                           bool& escapeSizesSent, BitWriter& bits) const {
    const AcCodes& codes = intra && block < kLumaBlocks ? intraLumaCodes_ : otherCodes_;
    // Moves the set bits from coefficient order to scan order, so that taking the lowest bit each
    // time visits the levels as the scan does, without stepping through the zeros.
    uint64_t positions = 0;
    for (uint64_t left = coded.nonZero; left != 0; left &= left - 1) {
        positions |= uint64_t{1} << positions_[scan][std::countr_zero(left)];
    }
    // An intra block starts at 1 because its DC is sent apart, so `nonZero` must not mark that
    // coefficient or the run would be -1. Intra levels at positions 1 and 4 give runs of 0 and 2,
    // the second one flagged as last.
    for (int next = intra ? 1 : 0; positions != 0;) {
        const int position = std::countr_zero(positions);
        positions &= positions - 1;
        const bool last = positions == 0;
        WriteRunLevel(codes, last, position - next, coded.levels[scans_[scan][position]], escapeSizesSent, bits);
        next = position + 1;
    }
}

inline void MacroblockWriter::WriteRunLevel(const AcCodes& codes, bool last, int run, int level, bool& escapeSizesSent,
                                            BitWriter& bits) const {
    if (const CodeWord word = codes.Find(last, run, std::abs(level)); word.length != 0) {
        PutSigned(word, level, bits);
    } else {
        WriteEscaped(codes, last, run, level, escapeSizesSent, bits);
    }
}

// 8.1.4.11: an inter block of a smaller transform sends each coded sub-block in its own scan, with its own last level.
void MacroblockWriter::WriteSubBlocks(const CodedBlock& coded, bool& escapeSizesSent, BitWriter& bits) const {
    const Scan scan = interScans_[static_cast<size_t>(coded.transform)];
    for (const SubBlock& part : SubBlocksOf(coded.transform)) {
        if ((coded.quadrants & part.quadrants) == 0) continue;
        // The scan's offsets are added to the sub-block's corner inside the 8x8 block, so they
        // have to count rows of eight. A part at x 4 and y 4 starts at level 36.
        const int16_t* levels = &coded.levels[part.y * 8 + part.x];
        // The last nonzero level is looked up beforehand because its code differs from the others.
        // A sub-block marked as coded needs at least one nonzero level, or nothing would be
        // written to end it.
        int lastPosition = 0;
        for (int position = 0; position < std::ssize(scan); ++position) {
            if (levels[scan[position]] != 0) lastPosition = position;
        }
        for (int position = 0, next = 0; position <= lastPosition; ++position) {
            const int level = levels[scan[position]];
            if (level == 0) continue;
            WriteRunLevel(otherCodes_, position == lastPosition, position - next, level, escapeSizesSent, bits);
            next = position + 1;
        }
    }
}

namespace {

// The symbol of TTMB and TTBLK that stands for the block's transform and coded sub-blocks.
int TransformSymbolOf(const CodedBlock& coded) {
    for (int symbol = 0; symbol < std::ssize(kTransformChoices); ++symbol) {
        const TransformChoice& choice = kTransformChoices[symbol];
        if (choice.type != coded.transform) continue;
        // A 4x4 block takes the first 4x4 entry whatever its quadrants, since `WriteQuadrants`
        // sends them separately. For the other types the symbol itself names the coded sub-blocks,
        // so both have to match.
        if (coded.transform == TransformType::k4x4 || choice.quadrants == coded.quadrants) return symbol;
    }
    return 0;
}

}  // namespace

// SUBBLKPAT, and the pattern of an 8x4 or 4x8 block whose type TTMB has given for the whole macroblock.
void MacroblockWriter::WriteQuadrants(const CodedBlock& coded, BitWriter& bits) const {
    if (coded.transform == TransformType::k4x4)
        return Put(kQuadrantPatternCodes[transformTable_][coded.quadrants], bits);
    if (coded.transform == TransformType::k8x8) return;
    const bool both = coded.quadrants == kAllQuadrants;
    // One bit of 0 means both halves are coded; 11 means only the first and 10 only the second.
    bits.WriteFlag(!both);
    if (!both) bits.WriteFlag(coded.quadrants == SubBlocksOf(coded.transform)[0].quadrants);
}

// What a coded inter block sends before its levels, when each macroblock has transform types.
void MacroblockWriter::WriteBlockTransform(const CodedBlock& coded, bool first, bool shared, BitWriter& bits) const {
    // The macroblock's own symbol has already described the first coded block, so that one adds
    // only a 4x4 pattern. If the type is shared, later blocks send just their sub-blocks;
    // otherwise each sends its own type.
    if (!first && shared) return WriteQuadrants(coded, bits);
    if (!first) Put(kBlockTransformCodes[transformTable_][TransformSymbolOf(coded)], bits);
    if (coded.transform == TransformType::k4x4) WriteQuadrants(coded, bits);
}

void MacroblockWriter::WriteVectorKind(int kind, bool more, BitWriter& bits) const {
    // The table holds the kinds with nothing after them first, then those followed by more data.
    // Kind 0 without `more` would give index -1, so callers must not send a zero vector that
    // nothing follows.
    Put(kProgressiveVectorCodes[picture_.vectorTable][(more ? kVectorKinds : 0) + kind - 1], bits);
}

// 10.3.5.4.2: a class for each component, or the escape with both in full. With two reference fields the row of the
// code also says whether the vector is into the non-dominant field, and the escaped vertical component does so in its
// lowest bit.
void MacroblockWriter::WriteInterlacedMVData(MotionVector differential, bool nonDominant, BitWriter& bits) const {
    const int shift = picture_.IsHalfSample() ? 1 : 0;
    const int x = differential.x >> shift;
    const int y = differential.y >> shift;
    // The class is the number of bits in the magnitude: 0 for 0, 1 for 1, 2 for 2 and 3, 3 for 4
    // to 7.
    const auto classOf = [](int value) {
        return static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(value))));
    };
    const int classX = classOf(x);
    const int classY = classOf(y);
    const bool two = picture_.twoReferences;
    const CodeWord* codes = two ? kTwoReferenceVectorCodes[picture_.vectorTable].data()
                                : kOneReferenceVectorCodes[picture_.vectorTable].data();
    const int rows = two ? 2 * (kInterlacedVectorClasses - 2) : kInterlacedVectorClasses - 1;
    const int row = two ? 2 * classY + (nonDominant ? 1 : 0) : classY;
    if (classX >= kInterlacedVectorClasses || row >= rows) {
        Put(codes[two ? kTwoReferenceVectorEscape : kOneReferenceVectorEscape], bits);
        bits.Write(x, picture_.range.bitsX);
        // Doubling and subtracting one makes the value odd for the non-dominant field: a y of 3
        // becomes 5, or 6 for the dominant one. Halving with upward rounding recovers 3 from both.
        bits.Write(two ? 2 * y - (nonDominant ? 1 : 0) : y, picture_.range.bitsY);
        return;
    }
    const auto writeComponent = [&bits](int value, VectorClass range) {
        // The sign is the lowest bit and the distance from the start of the class lies above it.
        // In a class that starts at 4, a value of -5 is written as 2 * 1 + 1 = 3.
        bits.Write(2 * (std::abs(value) - range.offset) + (value < 0 ? 1 : 0), range.bits);
    };
    // A zero vector into the dominant field would give index -1, so callers test for it and send
    // nothing. A zero vector into the non-dominant field is valid, as it falls in row 1.
    Put(codes[kInterlacedVectorClasses * row + classX - 1], bits);
    writeComponent(x, InterlacedVectorClass(classX, picture_.extendedX));
    writeComponent(y, InterlacedVectorClass(classY, picture_.extendedY));
}

// 8.3.5.2.1, in the picture's unit: half samples in the half-sample modes.
inline void MacroblockWriter::WriteMVData(MotionVector differential, bool more, BitWriter& bits) const {
    // The reference is taken as the dominant one here, so `VectorBits` prices field vectors that
    // way too. `WriteFieldMacroblock` calls the interlaced method directly to pass the real
    // choice.
    if (picture_.IsField()) return WriteInterlacedMVData(differential, false, bits);
    const bool halfSample = picture_.IsHalfSample();
    const int shift = halfSample ? 1 : 0;
    const int x = differential.x >> shift;
    const int y = differential.y >> shift;
    const int classX = VectorClassOf(std::abs(x), halfSample);
    const int classY = VectorClassOf(std::abs(y), halfSample);
    const int kind = kProgressiveVectorClasses * classY + classX;
    // The horizontal test is needed on its own: a class one past the end would otherwise run into
    // the next row and pass for a smaller kind.
    if (classX == kProgressiveVectorClasses || kind >= kEscapeVectorKind) {
        WriteVectorKind(kEscapeVectorKind, more, bits);
        // Half samples need one bit less than the range states. Negative values go in as they are,
        // so this relies on the low bits of their two's complement being written.
        bits.Write(x, picture_.range.bitsX - shift);
        bits.Write(y, picture_.range.bitsY - shift);
        return;
    }
    const auto writeComponent = [&bits](int value, VectorClass range) {
        bits.Write(2 * (std::abs(value) - range.offset) + (value < 0 ? 1 : 0), range.bits);
    };
    WriteVectorKind(kind, more, bits);
    writeComponent(x, ProgressiveVectorClass(classX, halfSample));
    writeComponent(y, ProgressiveVectorClass(classY, halfSample));
}

void MacroblockWriter::WriteIntraPicturePattern(const MacroblockSite& site, const CodedMacroblock& coded,
                                                BitWriter& bits) const {
    uint8_t pattern = site.current->codedBlocks;
    // Each luma bit becomes 1 where the block differs from its prediction, while chroma bits stay
    // plain. With all four luma blocks coded and predicted as coded, the luma bits are 0. The
    // change is made on a copy, so the macroblock keeps its true flags.
    for (int block = 0; block < kLumaBlocks; ++block) pattern ^= PredictCodedFlag(site, block) ? BlockBit(block) : 0;
    Put(kIntraPatternCodes[pattern], bits);
    bits.WriteFlag(coded.acPrediction);
}

// BMV1, BMVTYPE and BMV2.
void MacroblockWriter::WriteBVectors(const Macroblock& macroblock, const CodedMacroblock& coded, bool skipped,
                                     BitWriter& bits) const {
    const bool hasCoefficients = macroblock.codedBlocks != 0;
    const bool both = macroblock.prediction == Prediction::Both;
    const bool backward = macroblock.prediction == Prediction::Backward;
    // An interpolated macroblock sends its backward vector first. The forward one follows only if
    // it is nonzero or coefficients come after it, and the `more` flag of the first vector
    // announces that.
    const bool second = both && (hasCoefficients || coded.differentials[kForward] != MotionVector{});
    if (!skipped)
        WriteMVData(coded.differentials[both || backward ? kBackward : kForward], hasCoefficients || second, bits);
    // The preferred direction costs a single 0, the other one is 10, and interpolation is 11. If
    // forward is preferred, a backward macroblock writes 1 here and then 0.
    if (both || backward != picture_.PrefersBackward()) bits.WriteFlag(true);
    bits.WriteFlag(both);
    if (second) WriteMVData(coded.differentials[kForward], hasCoefficients, bits);
}

// 8.3.5.2.2: a luma bit of CBPCY announces BLKMVDATA, which says in turn whether the block has coefficients. Luma
// blocks are intra one by one, chroma blocks only with more than two of them. Returns the vectors' bits.
int MacroblockWriter::WriteFourVectors(const MacroblockSite& site, const CodedMacroblock& coded,
                                       BitWriter& bits) const {
    const Macroblock& macroblock = *site.current;
    uint8_t pattern = macroblock.codedBlocks;
    // A luma bit is also set for an intra block or a nonzero differential, so a bit here does not
    // prove that there are coefficients. `codedBlocks` stays unchanged and supplies that answer in
    // the loop below.
    for (int block = 0; block < kLumaBlocks; ++block) {
        if (macroblock.IsIntra(block) || coded.blockDifferentials[block] != MotionVector{}) pattern |= BlockBit(block);
    }
    const bool skipped = pattern == 0;
    bits.WriteFlag(skipped);
    if (!skipped) Put(kProgressivePatternCodes[picture_.patternTable][pattern], bits);
    int vectorBits = 0;
    // This runs for a skipped macroblock too, since a block without vector data can still have a
    // hybrid flag to send.
    for (int block = 0; block < kLumaBlocks; ++block) {
        const bool coefficients = macroblock.IsCoded(block);
        if (macroblock.IsIntra(block)) {
            WriteVectorKind(kIntraVectorKind, coefficients, bits);
            continue;
        }
        const uint64_t start = bits.Position();
        if ((pattern & BlockBit(block)) != 0) WriteMVData(coded.blockDifferentials[block], coefficients, bits);
        if (coded.blockHybrid[block]) bits.WriteFlag(*coded.blockHybrid[block]);
        vectorBits += static_cast<int>(bits.Position() - start);
    }
    // 8.3.5.2.2: ACPRED only where an intra block has an intra neighbour to predict from.
    if (macroblock.intraBlocks != 0 && HasIntraPredictor(site)) bits.WriteFlag(coded.acPrediction);
    return vectorBits;
}

// 10.3.5.1 and 10.4.6: MBMODE says whether a differential and CBPCY follow; fields have no skipped macroblocks. In a
// B field the differential is that of the forward vector, or of the backward one of a backward macroblock, and
// INTERPMVP announces the backward one of an interpolated macroblock.
int MacroblockWriter::WriteFieldMacroblock(const MacroblockSite& site, const CodedMacroblock& coded,
                                           BitWriter& bits) const {
    constexpr int kIntraMode = 0;
    constexpr int kOneVectorMode = 2;
    constexpr int kWithDifferential = 1;
    constexpr int kWithPattern = 2;
    constexpr int kFourVectorMode = 6;
    const Macroblock& macroblock = *site.current;
    const auto& modes = kFieldModeCodes[picture_.vectorMode == VectorMode::Mixed ? 1 : 0][picture_.modeTable];
    const bool pattern = macroblock.codedBlocks != 0;
    int vectorBits = 0;
    if (macroblock.motion == MotionType::Intra) {
        Put(modes[kIntraMode + (pattern ? 1 : 0)], bits);
        bits.WriteFlag(coded.acPrediction);
    } else if (macroblock.motion == MotionType::FourVectors) {
        // 4MVBP: which blocks have MVDATA, block 0 in the highest bit; each one's HYBRIDPRED follows it.
        Put(modes[kFourVectorMode + (pattern ? 1 : 0)], bits);
        // FORWARDBIT; a B field's four-vector macroblock is forward or backward, without BMVTYPE.
        if (picture_.type == PictureType::B) bits.WriteFlag(macroblock.prediction == Prediction::Forward);
        // A zero differential still has to be sent if it points into the non-dominant field,
        // because the vector's code is what carries that choice.
        const auto sent = [&](int block) {
            return coded.blockDifferentials[block] != MotionVector{} || coded.blockNonDominant[block];
        };
        int vectorPattern = 0;
        // Blocks 0 and 3, for instance, give 8 + 1 = 9.
        for (int block = 0; block < kLumaBlocks; ++block) vectorPattern |= sent(block) ? 8 >> block : 0;
        Put(kFourVectorPatternCodes[picture_.fourVectorTable][vectorPattern], bits);
        for (int block = 0; block < kLumaBlocks; ++block) {
            const uint64_t start = bits.Position();
            if (sent(block))
                WriteInterlacedMVData(coded.blockDifferentials[block], coded.blockNonDominant[block], bits);
            vectorBits += static_cast<int>(bits.Position() - start);
            if (coded.blockHybrid[block]) bits.WriteFlag(*coded.blockHybrid[block]);
        }
    } else {
        const auto sent = [&](Direction direction) {
            return !coded.direct && (coded.differentials[direction] != MotionVector{} || coded.nonDominant[direction]);
        };
        const bool b = picture_.type == PictureType::B;
        // An interpolated macroblock starts with its forward vector here, the reverse of the order
        // in `WriteBVectors`.
        const Direction first = macroblock.prediction == Prediction::Backward ? kBackward : kForward;
        const bool both = b && macroblock.prediction == Prediction::Both;
        // The mode is 2 for neither, 3 with a differential, 4 with a pattern and 5 with both.
        Put(modes[kOneVectorMode + (sent(first) ? kWithDifferential : 0) + (pattern ? kWithPattern : 0)], bits);
        if (b) {
            // A direct macroblock needs a prediction of `Both`; otherwise the bits below would
            // announce a backward one. An interpolated macroblock without a backward differential
            // sends 0, 1, 1, 0.
            const bool forward = !coded.direct && macroblock.prediction == Prediction::Forward;
            bits.WriteFlag(forward);             // FORWARDBIT, the raw FORWARDMB bitplane
            if (!forward) bits.WriteFlag(both);  // BMVTYPE: 0 backward, 10 direct, 11 interpolated
            if (both) bits.WriteFlag(!coded.direct);
            if (both && !coded.direct) bits.WriteFlag(sent(kBackward));  // INTERPMVP
        }
        const uint64_t start = bits.Position();
        if (sent(first)) WriteInterlacedMVData(coded.differentials[first], coded.nonDominant[first], bits);
        if (both && sent(kBackward))
            WriteInterlacedMVData(coded.differentials[kBackward], coded.nonDominant[kBackward], bits);
        vectorBits = static_cast<int>(bits.Position() - start);
        if (coded.hybrid) bits.WriteFlag(*coded.hybrid);
    }
    if (pattern) Put(kInterlacedPatternCodes[picture_.patternTable][macroblock.codedBlocks], bits);
    return vectorBits;
}

int MacroblockWriter::WriteMacroblock(const MacroblockSite& site, const CodedMacroblock& coded, bool& escapeSizesSent,
                                      BitWriter& bits) const {
    const Macroblock& macroblock = *site.current;
    const bool intra = macroblock.motion == MotionType::Intra;
    const bool hasCoefficients = macroblock.codedBlocks != 0;
    int vectorBits = 0;
    if (picture_.IsIntra()) {
        WriteIntraPicturePattern(site, coded, bits);
    } else if (picture_.IsField()) {
        vectorBits = WriteFieldMacroblock(site, coded, bits);
    } else if (macroblock.motion == MotionType::FourVectors) {
        bits.WriteFlag(true);  // MVTYPEMB
        vectorBits = WriteFourVectors(site, coded, bits);
    } else {
        if (picture_.vectorMode == VectorMode::Mixed) bits.WriteFlag(false);  // MVTYPEMB
        // Skipping needs both differentials to be zero, whichever direction is used. An intra
        // macroblock is never skipped, as its DC values always have to be sent.
        const bool skipped = !intra && !hasCoefficients && coded.differentials == std::array<MotionVector, 2>{};
        if (picture_.type == PictureType::B) bits.WriteFlag(coded.direct);
        bits.WriteFlag(skipped);
        if (intra) {
            // In a progressive inter picture, intra is signalled as a special kind of vector,
            // whose `more` flag says whether a coefficient pattern follows.
            WriteVectorKind(kIntraVectorKind, hasCoefficients, bits);
            bits.WriteFlag(coded.acPrediction);
        } else if (picture_.type == PictureType::P) {
            const uint64_t start = bits.Position();
            if (!skipped) WriteMVData(coded.differentials[kForward], hasCoefficients, bits);
            vectorBits = static_cast<int>(bits.Position() - start);
            if (coded.hybrid) bits.WriteFlag(*coded.hybrid);
        } else if (!coded.direct) {
            WriteBVectors(macroblock, coded, skipped, bits);
        }
        if (hasCoefficients) Put(kProgressivePatternCodes[picture_.patternTable][macroblock.codedBlocks], bits);
    }

    // TTMB: the first coded inter block's transform, and whether the others share its type.
    const uint8_t codedInter = macroblock.codedBlocks & ~macroblock.intraBlocks;
    // If the picture header fixes one transform, or no inter block has coefficients, no transform
    // type is sent for this macroblock.
    const bool perMacroblock = !picture_.transform.has_value() && codedInter != 0;
    bool shared = false;
    int first = -1;
    if (perMacroblock) {
        // Block 0 has the highest bit, so the width of the mask gives the first coded block: with
        // six blocks, 010100 has a width of 5 and gives block 1.
        first = kBlocks - std::bit_width(codedInter);
        const TransformType type = coded.blocks[first].transform;
        shared = true;
        for (int block = first; block < kBlocks; ++block) {
            if ((codedInter & BlockBit(block)) != 0 && coded.blocks[block].transform != type) shared = false;
        }
        const int symbol = TransformSymbolOf(coded.blocks[first]) + (shared ? kWholeMacroblockTransform : 0);
        Put(kMacroblockTransformCodes[transformTable_][symbol], bits);
    }

    for (int block = 0; block < kBlocks; ++block) {
        const bool intraBlock = macroblock.IsIntra(block);
        // The DC comes before the test for coefficients because an intra block sends it even when
        // it has no AC levels.
        if (intraBlock) WriteBlockDC(block, coded.blocks[block].levels[0], bits);
        if (!macroblock.IsCoded(block)) continue;
        if (!intraBlock && perMacroblock) WriteBlockTransform(coded.blocks[block], block == first, shared, bits);
        if (!intraBlock && coded.blocks[block].transform != TransformType::k8x8) {
            WriteSubBlocks(coded.blocks[block], escapeSizesSent, bits);
            continue;
        }
        const int scan = coded.acPrediction ? static_cast<int>(coded.directions[block]) : 0;
        WriteBlockAC(block, coded.blocks[block], intraBlock, scan, escapeSizesSent, bits);
    }
    return vectorBits;
}

MacroblockWriter::Count MacroblockWriter::MacroblockBits(const MacroblockSite& site,
                                                         const CodedMacroblock& coded) const {
    BitWriter counter;
    // Starting with the sizes as already sent leaves them out of the count. The first escape that
    // carries them costs 7 bits more than counted under quantiser 8, and 8 bits more otherwise.
    bool escapeSizesSent = true;
    const int vectorBits = WriteMacroblock(site, coded, escapeSizesSent, counter);
    return {static_cast<int>(counter.Position()), vectorBits};
}

// A DC value marks the block as intra: it selects the luma table for luma blocks and makes the AC
// scan start at position 1.
int MacroblockWriter::BlockBits(int block, const CodedBlock& coded, std::optional<int> dc) const {
    BitWriter counter;
    if (dc) WriteBlockDC(block, *dc, counter);
    return static_cast<int>(counter.Position()) + BlockAcBits(block, coded, dc.has_value());
}

// As `WriteBlockAC` would write them in the first scan, the sizes of the escape's fields once sent.
int MacroblockWriter::BlockAcBits(int block, const CodedBlock& coded, bool intra) const {
    const AcCodes& codes = intra && block < kLumaBlocks ? intraLumaCodes_ : otherCodes_;
    uint64_t positions = 0;
    for (uint64_t left = coded.nonZero; left != 0; left &= left - 1) {
        positions |= uint64_t{1} << positions_[0][std::countr_zero(left)];
    }
    int bits = 0;
    for (int next = intra ? 1 : 0; positions != 0;) {
        const int position = std::countr_zero(positions);
        positions &= positions - 1;
        // `positions` has already lost the current bit, so zero here means that this is the last
        // level.
        bits += RunLevelBits(codes, positions == 0, position - next, coded.levels[scans_[0][position]]);
        next = position + 1;
    }
    return bits;
}

int MacroblockWriter::RunLevelBits(bool intraLuma, bool last, int run, int level) const {
    return RunLevelBits(intraLuma ? intraLumaCodes_ : otherCodes_, last, run, level);
}

// As `WriteRunLevel` and `WriteEscaped` would write it.
inline int MacroblockWriter::RunLevelBits(const AcCodes& codes, bool last, int run, int level) const {
    const int magnitude = std::abs(level);
    // The additional 1 in this and the later sums is the sign bit.
    if (const CodeWord word = codes.Find(last, run, magnitude); word.length != 0) return word.length + 1;
    const int escape = codes.set.escape.length;
    if (const CodeWord word = codes.Find(last, run, magnitude - codes.set.deltaLevel[last][run]); word.length != 0)
        return escape + 1 + word.length + 1;
    if (magnitude <= codes.set.deltaLevel[last][0]) {
        const int shorterRun = run - codes.set.deltaRun[last][magnitude] - 1;
        if (const CodeWord word = shorterRun >= 0 ? codes.Find(last, shorterRun, magnitude) : CodeWord{};
            word.length != 0)
            return escape + 2 + word.length + 1;
    }
    constexpr int kRunBits = 6;
    // Two mode bits, the last flag, six run bits, the sign and the level: 21 bits on top of the
    // escape under quantiser 8, otherwise 18.
    return escape + 2 + 1 + kRunBits + 1 + (picture_.quantizer.quant < 8 ? 11 : 8);
}

int MacroblockWriter::InterBlockBits(int block, const CodedBlock& coded) const {
    BitWriter counter;
    bool escapeSizesSent = true;
    // Priced as a later block with a type of its own, so the result is an estimate if the block
    // turns out to be first or shares the macroblock's type.
    if (!picture_.transform) WriteBlockTransform(coded, false, false, counter);
    if (coded.transform == TransformType::k8x8)
        return static_cast<int>(counter.Position()) + BlockAcBits(block, coded, false);
    WriteSubBlocks(coded, escapeSizesSent, counter);
    return static_cast<int>(counter.Position());
}

int MacroblockWriter::VectorBits(MotionVector differential, bool hasCoefficients) const {
    // In a progressive picture a zero vector before coefficients still has a code, because that
    // code announces them. In a field the macroblock mode does so, and a zero vector costs
    // nothing.
    if (differential == MotionVector{} && (!hasCoefficients || picture_.IsField())) return 0;
    BitWriter counter;
    WriteMVData(differential, hasCoefficients, counter);
    return static_cast<int>(counter.Position());
}

int MacroblockWriter::PatternBits(uint8_t codedBlocks, bool intra) const {
    BitWriter counter;
    if (picture_.IsField() && !picture_.IsIntra()) {
        // MBMODE's share is taken as that of a one-vector macroblock with a differential.
        const int table = picture_.vectorMode == VectorMode::Mixed ? 1 : 0;
        // These indices match the modes of `WriteFieldMacroblock`: 0 and 1 for intra, 3 and 5 for
        // one vector with a differential, the higher of each pair with a pattern.
        Put(kFieldModeCodes[table][picture_.modeTable][intra ? (codedBlocks != 0 ? 1 : 0) : (codedBlocks != 0 ? 5 : 3)],
            counter);
        if (codedBlocks != 0) Put(kInterlacedPatternCodes[picture_.patternTable][codedBlocks], counter);
        return static_cast<int>(counter.Position());
    }
    // Only the intra marker and the pattern are counted for progressive pictures; single flags
    // such as the skip bit are left out.
    if (intra) WriteVectorKind(kIntraVectorKind, codedBlocks != 0, counter);
    if (codedBlocks != 0) Put(kProgressivePatternCodes[picture_.patternTable][codedBlocks], counter);
    return static_cast<int>(counter.Position());
}

}  // namespace qre::vc1
