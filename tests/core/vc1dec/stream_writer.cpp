/*
 * Produces VC-1 streams that follow a recipe and are otherwise random, as input for decoder tests.
 * WriteStream keeps one Writer for the whole plan and asks it for a sample for each letter.
 * Headers are written and parsed back, and macroblocks then follow what the parsed header, the
 * bitplanes and the neighbours in the grid call for. Bits gather in one buffer until a unit is
 * closed, when they move into the sample behind a start code. A seeded generator makes the random
 * choices, so recipe and plan fix the bytes. A plan has to begin with H, which sizes the grid.
 */
#include "stream_writer.h"

#include <bit>
#include <map>
#include <random>
#include <utility>

#include "bitstream/bit_writer.h"
#include "bitstream/start_code.h"
#include "core/syntax/vc1/code_tables.h"
#include "core/syntax/vc1/coding_sets.h"
#include "core/syntax/vc1/intra_prediction.h"
#include "core/syntax/vc1/vector_prediction.h"

namespace qre::vc1 {
namespace {

using enum PictureType;
using Variation = QuantizerVariation::Mode;

constexpr int kIntensityBits = 12;

// The writer chooses all that the syntax depends on, and leaves the rest to chance. It takes its view of the header
// from the decoder's parser and predicts with the decoder's functions: a fault in those derails the referee.
class Writer {
public:
    explicit Writer(const StreamRecipe& recipe) : recipe_(recipe), tools_(recipe.tools), random_(recipe.seed) {}

    test::Bytes Sample(char letter) {
        sample_.clear();
        if (letter == 'H') {
            WriteHeaders();
        } else if (letter == 'K' || letter == 'Q') {
            // Writing a K or Q picture may draw many numbers, but the generator is then put back
            // and moved on by one, the single draw that a skipped picture takes in WriteFrame.
            // Streams that differ only in S, K or Q at one place therefore go on with the same
            // random numbers.
            const std::minstd_rand saved = random_;
            (letter == 'K' ? allSkipped_ : zeroQuantizer_) = true;
            WriteFrame(P);
            allSkipped_ = zeroQuantizer_ = false;
            random_ = saved;
            random_.discard(1);
        } else {
            WriteFrame(static_cast<PictureType>(std::string_view("IPBbS").find(letter)));
        }
        return sample_;
    }

private:
    int Below(size_t limit) { return static_cast<int>(random_() % limit); }
    int Put(int value, int count) {
        bits_.Write(value, count);
        return value;
    }
    int Any(int count) { return Put(Below(size_t{1} << count), count); }
    bool OneIn(int odds) { return Put(Below(odds) == 0, 1) != 0; }
    // Writes `value` bits of the opposite of `stop`, then `stop` itself, which is left out at the
    // limit because nothing longer can follow. With a stop of 0 and a limit of 2, the values 0, 1
    // and 2 become 0, 10 and 11.
    int Unary(int value, bool stop, int limit) {
        Put(stop ? 0 : -1, value);
        if (value < limit) Put(stop, 1);
        return value;
    }
    void Put(CodeWord word) { bits_.Write(word.bits, word.length); }
    // A length of zero marks a symbol without a code, so the draw is repeated; a table must have
    // at least one real code.
    int AnyOf(std::span<const CodeWord> codes) {
        int symbol = Below(codes.size());
        while (codes[symbol].length == 0) symbol = Below(codes.size());
        Put(codes[symbol]);
        return symbol;
    }

    // Closes the unit in progress. The start code goes straight into the sample, since emulation
    // prevention would break it up, and only the payload is escaped. The payload is copied before
    // the new BitWriter starts over in the same buffer, so bits of the next unit may be written
    // only after this call.
    void EndUnit(uint8_t code) {
        Put(1, 1);
        bits_.AlignToByte();
        sample_.insert(sample_.end(), {0, 0, 1, code});
        AppendWithEmulationPrevention(bits_.Flush(), sample_);
        bits_ = BitWriter(buffer_);
    }

    // Sizes are coded as half the samples less one: 92 gives 45, and 8192 gives 4095, the most
    // that 12 bits hold. With `entrySize`, the factor of 2 states double the size in the sequence
    // header, and the entry point then gives the real one.
    void WriteSize(int factor) {
        Put(recipe_.width * factor / 2 - 1, 12);
        Put(recipe_.height * factor / 2 - 1, 12);
    }

    void WriteHeaders() {
        Put(0b11'010'01'000'00000'0, 16);
        WriteSize(recipe_.entrySize ? 2 : 1);
        Put(1, 1);  // PULLDOWN
        Put(Interlaced(), 1);
        Put(recipe_.segmented ? 0b001100 : 0b001000, 6);  // PSF
        // The header is parsed before EndUnit, which starts the buffer afresh, and before the
        // entry point, whose parser takes the sequence.
        BitReader sequenceBits(bits_.Flush());
        std::ignore = ReadSequenceHeader(sequenceBits, stream_.sequence);
        EndUnit(kSequenceHeaderCode);

        Put(recipe_.segmented ? 0b0011 : 0b0001, 4);  // PANSCAN_FLAG, REFDIST_FLAG
        for (const bool flag : {tools_.loopFilter, tools_.fastUvMc, tools_.extendedMv}) Put(flag, 1);
        Put(static_cast<int>(tools_.dquant), 2);
        for (const bool flag : {tools_.variableSizeTransform, tools_.overlap}) Put(flag, 1);
        Put(static_cast<int>(tools_.quantizer), 2);
        if (Put(recipe_.entrySize, 1)) WriteSize(1);
        if (tools_.extendedMv) Put(1, 1);
        for (int plane = 0; plane < 2; ++plane) {
            if (Put(recipe_.rangeMapping != kNoRangeMapping, 1)) Put(recipe_.rangeMapping, 3);
        }
        BitReader entryBits(bits_.Flush());
        std::ignore = ReadEntryPoint(entryBits, stream_.sequence, stream_.entry);
        EndUnit(kEntryPointCode);
        grid_.Resize(stream_.Columns(), stream_.Rows(recipe_.coding));
    }

    // Stops at 6, as 7 is the prefix of a longer code.
    void WriteFraction() { Put(Below(7), 3); }

    bool Interlaced() const { return recipe_.coding != FrameCoding::Progressive || recipe_.segmented; }

    void WriteFrameHeader(PictureType type) {
        const bool interlaced = recipe_.coding != FrameCoding::Progressive;
        // A skipped picture has no fields, so in a stream of field pairs it is written as an
        // interlaced frame.
        const bool fields = recipe_.coding == FrameCoding::FieldPair && type != Skipped;
        if (Interlaced()) Unary(fields ? 2 : (interlaced ? 1 : 0), false, 2);
        if (fields) {
            Put(std::array{1, 3, 4, 6}[static_cast<int>(type)], 3);  // I/P, P/P, B/B, BI/B
        } else {
            Unary(std::array{2, 0, 1, 3, 4}[static_cast<int>(type)], false, 4);
        }
        // Nothing here draws on chance, so that a segmented stream has the same pictures as a progressive one.
        if (recipe_.segmented) {
            const int repeats = Put(frames_++ % 4, 2);  // RPTFRM
            Put(1, 1);                                  // PS_PRESENT: a window for each time the frame is shown
            for (int window = 0; window <= repeats; ++window) {
                Put(0x5555'5555, 32);
                Put(0x3333'3333, 32);
            }
        } else {
            Put(interlaced && recipe_.seed % 2 == 1 ? 0b10 : 0, 2);  // TFF and RFF, or RPTFRM
        }
        if (type == Skipped) return;
        if (recipe_.segmented) {
            // One number is drawn here, as in the other branch, and it gives a progressive stream
            // the same bit. Drawing UVSAMP as well would make all later choices differ.
            Any(1);     // RNDCTRL
            Put(1, 1);  // UVSAMP
        } else {
            Any(Interlaced() ? 2 : 1);
        }
        if (fields && (type == I || type == P)) {
            Put(Below(3), 2);
        } else if (fields || (type == B && !interlaced)) {
            WriteFraction();
        }
    }

    // A line of a large picture has more bits than one draw of the generator gives.
    void WriteSkipLines(int lines, int length) {
        constexpr int kBitsADraw = 16;
        for (int line = 0; line < lines; ++line) {
            if (!OneIn(2)) continue;
            for (int left = length; left > 0; left -= kBitsADraw) Any(std::min(left, kBitsADraw));
        }
    }

    // Writes a plane in a random mode with random content. The content is not kept here:
    // WritePictureLayer parses the header and so fills `planes_`. `plane` serves only as a key,
    // under which `raw_` remembers whether the flags follow in the macroblocks.
    void WritePlane(Bitplane& plane) {
        using enum BitplaneMode;
        const int columns = grid_.Columns();
        const int rows = grid_.Rows();
        OneIn(4);
        if (allSkipped_ && &plane == &planes_.skipped) {
            Put(kBitplaneModeCodes[static_cast<int>(Raw)]);
            raw_[&plane] = true;
            return;
        }
        const auto mode = static_cast<BitplaneMode>(AnyOf(kBitplaneModeCodes));
        raw_[&plane] = mode == Raw;
        if (mode == RowSkip) WriteSkipLines(rows, columns);
        if (mode == ColumnSkip) WriteSkipLines(columns, rows);
        if (mode == Norm2 || mode == Diff2) {
            // An odd count sends one flag ahead of the pairs. A pair is then 0, 11, 100 or 101.
            Any(columns * rows % 2);
            for (int pair = 0; pair < columns * rows / 2; ++pair) {
                if (OneIn(2) && !OneIn(3)) Any(1);
            }
        } else if (mode == Norm6 || mode == Diff6) {
            // Tiles of six flags are 2 wide and 3 high where 3 divides the rows but not the
            // columns, and 3 wide and 2 high otherwise. A grid of 7 columns and 6 rows takes 3 * 2
            // = 6 tiles of the first kind, which leaves one column, sent as a line of six flags.
            const int width = rows % 3 == 0 && columns % 3 != 0 ? 2 : 3;
            for (int tile = 0; tile < (columns / width) * (rows / (6 / width)); ++tile) AnyOf(kBitplaneTileCodes);
            WriteSkipLines(columns % width, rows);
            WriteSkipLines(rows % (6 / width), columns - columns % width);
        }
    }

    void WriteVariation() {
        if (tools_.dquant == 0) return;
        if (tools_.dquant == 1) {
            if (!Put(Below(6) != 0, 1)) return;
            const int profile = Any(2);
            // Profile 3 covers every macroblock. Without the two-level bit each macroblock codes
            // its own quantiser in WriteQuantizer, so the header ends here without an alternative.
            if (profile == 3 && !OneIn(2)) return;
            if (profile == 1 || profile == 2) Any(2);
        }
        if (Any(3) == 7) Put(1 + Below(12), 5);
    }

    // Returns whether the picture mixes one and four vectors.
    bool WriteVectorMode(bool mayCompensate, int quant, bool fields) {
        const bool compensates = mayCompensate && recipe_.intensity && !oppositeOnly_ && Below(2) == 0;
        if (compensates) Put(1, 4);
        const int code = Unary(Below(4), true, 3);
        // Compensation is 0001 and is followed by a second mode code. Where it is possible, the
        // longest plain mode needs a fourth bit to tell the two apart, so 000 becomes 0000.
        if (mayCompensate && !compensates && code == 3) Put(0, 1);
        if (compensates && fields) {
            // A set bit means both fields are compensated: 12 bits go out here and 12 more below.
            // Otherwise one more bit picks the field, and only the 12 below follow.
            Any(OneIn(2) ? kIntensityBits : 1);  // INTCOMPFIELD
        }
        if (compensates) Any(kIntensityBits);
        return code == (quant < 13 ? 1 : 3);
    }

    void WriteMotionHeader(PictureType type, int quant) {
        const bool fields = recipe_.coding == FrameCoding::FieldPair;
        const bool progressive = recipe_.coding == FrameCoding::Progressive;
        if (type == B && !fields && !progressive) WriteFraction();
        const bool twoReferences = fields && (type == B || Put(!oppositeOnly_ && Below(3), 1));
        if (fields && !twoReferences) Put(oppositeOnly_ ? 0 : Below(2), 1);
        for (int i = 0; tools_.extendedMv && i < (progressive ? 1 : 2); ++i) Unary(Below(4), false, 3);
        if (fields) {
            const bool mixed = WriteVectorMode(type == P, quant, true);
            if (type == B) WritePlane(planes_.forward);
            Any(3 + (twoReferences ? 3 : 2) + 3 + (mixed ? 2 : 0));
            return;
        }
        bool fourVectors = true;
        if (type == B) {
            Put(progressive && Below(2), 1);
            WritePlane(planes_.direct);
        } else if (progressive) {
            if (WriteVectorMode(true, quant, false)) WritePlane(planes_.fourVectors);
        } else {
            fourVectors = OneIn(2);
            if (Put(recipe_.intensity && Below(2), 1)) Any(kIntensityBits);
        }
        WritePlane(planes_.skipped);
        Any(progressive ? 4 : 9 + (fourVectors ? 2 : 0));
    }

    void WritePictureHeader(PictureType type) {
        const int index = 1 + Below(17);
        Put(zeroQuantizer_ ? 0 : index, 5);  // PQINDEX
        const int quant = tools_.quantizer == kImplicitQuantizer ? ImplicitPquant(index) : index;
        Any((index <= 8 ? 1 : 0) + (tools_.quantizer == kExplicitQuantizer ? 1 : 0));
        const bool intra = type == I || type == BI;
        if (intra) {
            if (recipe_.coding == FrameCoding::InterlacedFrame) WritePlane(planes_.fieldTransform);
            WritePlane(planes_.acPrediction);
            if (tools_.overlap && quant < 9 && Unary(Below(3), false, 2) == 2) WritePlane(planes_.overlap);
        } else {
            WriteMotionHeader(type, quant);
            WriteVariation();
            if (tools_.variableSizeTransform && OneIn(3)) Any(2);
        }
        for (int i = 0; i < (intra ? 2 : 1); ++i) Unary(Below(3), false, 2);
        Any(1);
        if (intra) WriteVariation();
    }

    // Writes the headers that `seed` gives, so that a slice can repeat them, and parses them.
    void WritePictureLayer(PictureType type, bool second, bool withFrameHeader, unsigned seed) {
        const auto saved = std::exchange(random_, std::minstd_rand(seed));
        const uint64_t start = bits_.Position();
        if (withFrameHeader) WriteFrameHeader(type);
        // The picture header has a seed of its own because the second field comes without a frame
        // header at first and with one in a slice. The two offsets give the fields of a pair
        // different headers.
        random_.seed(seed + (second ? 7919 : 104729));
        if (type != Skipped) WritePictureHeader(!second ? type : (type == I || type == P ? P : B));
        random_ = saved;

        BitReader bits(bits_.Flush());
        // The unit may already hold a slice address and its flag, so the parser starts where the
        // headers do.
        bits.Skip(start);
        if (withFrameHeader) std::ignore = ReadFrameHeader(bits, stream_, frame_);
        header_ = second ? SecondFieldOf(frame_) : frame_;
        if (type != Skipped) std::ignore = ReadPictureHeader(bits, stream_, header_, planes_);
    }

    void WriteFrame(PictureType type) {
        const unsigned seed = random_();
        oppositeOnly_ = type == I;
        for (const bool second : {false, true}) {
            if (second && !frame_.IsField()) return;
            WritePictureLayer(type, second, !second, seed);
            uint8_t code = second ? kFieldCode : kFrameCode;
            int firstRow = 0;
            sentEscapeSizes_ = false;
            for (int row = 0; row < grid_.Rows() && type != Skipped; ++row) {
                if (recipe_.slices && row > 0 && Below(3) == 0) {
                    // Ends the unit in progress as a frame or field, or as a slice if one was
                    // already begun; from here on `code` says slice. The last unit is closed after
                    // the rows, and that of a skipped picture holds the header alone.
                    EndUnit(std::exchange(code, kSliceCode));
                    if (recipe_.userData) sample_.insert(sample_.end(), {0, 0, 1, kSliceUserDataCode, 0x55, 0x80});
                    // The rows of the second field count on from the first: with three rows to a
                    // field, its row 2 has address 5.
                    Put(row + (second ? grid_.Rows() : 0), 9);
                    // The referee mistakes a repeated header where the fields differ in type.
                    if (Put(frame_.fieldTypes[0] == frame_.fieldTypes[1] && Below(2), 1))
                        WritePictureLayer(type, second, true, seed);
                    firstRow = row;
                    sentEscapeSizes_ = false;
                }
                for (int column = 0; column < grid_.Columns(); ++column)
                    WriteMacroblock(grid_.Site(column, row, firstRow));
            }
            EndUnit(code);
        }
    }

    // Has to be called at the place where the syntax puts the flag, and once for a macroblock, as
    // a raw plane writes its bit at that moment. In other modes the flag was sent with the picture
    // header, so the parsed plane gives the answer and nothing is written.
    bool Flag(const Bitplane& plane) {
        BitReader none;
        if (allSkipped_ && &plane == &planes_.skipped) return Put(1, 1) != 0;
        return raw_[&plane] ? OneIn(3) : plane.Flag(none, site_.column, site_.row);
    }

    void WritePattern() {
        const bool progressive = header_.coding == FrameCoding::Progressive;
        const auto& codes = progressive ? kProgressivePatternCodes[header_.patternTable]
                                        : kInterlacedPatternCodes[header_.patternTable];
        // Never empty: the referee would look for TTMB after it.
        Own().codedBlocks = static_cast<uint8_t>(1 + AnyOf(std::span(codes).subspan(1)));
    }

    void WriteQuantizer() {
        if (header_.variation.mode == Variation::TwoLevel) {
            if (OneIn(2)) quant_ = header_.variation.alternative.quant;
        } else if (header_.variation.mode == Variation::Free) {
            const int difference = Any(3);
            quant_ = difference == 7 ? Put(1 + Below(12), 5) : header_.quantizer.quant + difference;
        }
    }

    // The lowest bit of the code is the sign and the rest counts up from the offset of the class.
    // With an offset of 4, code 5 is -(2 + 4) = -6, or -12 where the picture codes its vectors in
    // half samples.
    int WriteComponent(VectorClass range) {
        const int code = Any(range.bits);
        return ((code >> 1) + range.offset) * (code % 2 == 1 ? -1 : 1) * (header_.IsHalfSample() ? 2 : 1);
    }

    struct VectorData {
        MotionVector differential;
        bool intra = false;
        bool more = false;  // In a field: the non-dominant reference.
    };

    VectorData WriteVectorData(bool mayBeIntra = true) {
        const int x = Below(5);
        const int y = Below(5);
        const bool intra = mayBeIntra && Below(4) == 0;
        const bool escape = !intra && Below(16) == 0;
        // Classes of 0 for both x and y have no code without coefficients: the index would be 0 +
        // 0 - 1. So that case is turned into one with coefficients.
        const bool more = Below(2) == 0 || x + y == 0;
        const int kind = intra ? kIntraVectorKind : (escape ? kEscapeVectorKind : 6 * y + x);
        Put(kProgressiveVectorCodes[header_.vectorTable][kVectorKinds * more + kind - 1]);
        if (intra) return {{}, true, more};
        const int half = header_.IsHalfSample() ? 1 : 0;
        const auto component = [&](int index, int bits) {
            return escape ? Put(Below(80) - 40, bits - half) << half
                          : WriteComponent(ProgressiveVectorClass(index, half));
        };
        // Braces evaluate from left to right, so x is written before y; the arguments of a
        // function call would leave the order open.
        return {{component(x, header_.range.bitsX), component(y, header_.range.bitsY)}, false, more};
    }

    VectorData WriteInterlacedVectorData(bool present) {
        if (!present) return {};
        const int x = 1 + Below(4);
        const int y = Below(4);
        const bool flag = header_.twoReferences && Below(2) == 0;
        if (header_.twoReferences) {
            Put(kTwoReferenceVectorCodes[header_.vectorTable][9 * (2 * y + flag) + x - 1]);
        } else {
            Put(kOneReferenceVectorCodes[header_.vectorTable][9 * y + x - 1]);
        }
        return {{WriteComponent(InterlacedVectorClass(x, header_.extendedX)),
                 WriteComponent(InterlacedVectorClass(y, header_.extendedY))},
                false,
                flag};
    }

    // Stores the vector because later blocks and macroblocks predict from it. A hybrid predictor
    // leaves the choice to a bit in the stream, 1 for the vector above, so the call has to come
    // right after the differential is written.
    void SetVector(int block, const VectorPredictor& predictor, MotionVector differential, bool opposite = false) {
        const MotionVector base = !predictor.hybrid ? predictor.vector : (OneIn(2) ? predictor.top : predictor.left);
        const MotionVector vector = AddDifferential(base, differential, header_, opposite);
        if (block == kWholeMacroblock) return Own().SetVector(kForward, vector, opposite);
        Own().SetBlockVector(kForward, block, vector, opposite);
    }

    void WriteProgressiveTail(VectorData data) {
        if (data.intra) Own().MakeIntra();
        if (data.intra && !data.more) WriteQuantizer();
        if (data.intra) Any(1);
        if (!data.more) return;
        WritePattern();
        WriteQuantizer();
    }

    void WriteProgressiveP() {
        const bool four = header_.vectorMode == VectorMode::Mixed && Flag(planes_.fourVectors);
        const bool skipped = Flag(planes_.skipped);
        if (!four) {
            const VectorData data = skipped ? VectorData{} : WriteVectorData();
            if (!data.intra)
                SetVector(kWholeMacroblock, PredictProgressiveVector(site_, kWholeMacroblock), data.differential);
            return WriteProgressiveTail(data);
        }
        if (!skipped) WritePattern();
        for (int block = 0; block < kLumaBlocks; ++block) {
            const VectorData data = Own().IsCoded(block) ? WriteVectorData() : VectorData{};
            // In the pattern as written, a luma bit says that a vector code follows. From here on
            // it says whether the block has coefficients, which is how WriteBlocks reads it.
            if (!data.more) Own().codedBlocks &= ~BlockBit(block);
            if (data.intra) Own().intraBlocks |= BlockBit(block);
            if (!data.intra) SetVector(block, PredictProgressiveVector(site_, block), data.differential);
        }
        if (std::popcount(Own().intraBlocks) > 2) Own().intraBlocks |= kBothChromaBlocks;
        if ((Own().intraBlocks | Own().codedBlocks) != 0) WriteQuantizer();
        if (HasIntraPredictor(site_)) Any(1);
    }

    // BMVTYPE of frames; true for both directions.
    bool WritePredictionType() { return Unary(Below(3), false, 2) == 2; }

    void WriteProgressiveB() {
        const bool direct = Flag(planes_.direct);
        const bool skipped = Flag(planes_.skipped);
        // A direct macroblock has no vector but does have a pattern, hence the `more` that is set
        // unless it is skipped. A skipped one that is not direct still writes its prediction type
        // below.
        VectorData data = direct || skipped ? VectorData{{}, false, !skipped} : WriteVectorData();
        if (!direct && !data.intra && WritePredictionType() && data.more) data = WriteVectorData(false);
        WriteProgressiveTail(data);
    }

    void WriteInterlacedFrame() {
        const bool skipped = Flag(planes_.skipped);
        const auto& modes = kFrameModeCodes[header_.vectorMode == VectorMode::Mixed][header_.modeTable];
        const MacroblockMode mode = skipped ? MacroblockMode{MotionType::OneVector} : kFrameModes[AnyOf(modes)];
        if (mode.motion == MotionType::Intra) {
            Own().MakeIntra();
            Any(1);
            if (OneIn(2)) WritePattern();
            Any(1);
            return WriteQuantizer();
        }
        int vectors = mode.motion == MotionType::OneVector ? 1 : (mode.motion == MotionType::TwoFieldVectors ? 2 : 4);
        if (header_.type == B) {
            const int directions = Flag(planes_.direct) ? 0 : (WritePredictionType() ? 2 : 1);
            if (vectors == 2 && directions == 1) Any(1);  // MVSW
            // Directions multiply the vectors: one vector in both directions takes the two-vector
            // pattern, and two field vectors in both take the four-vector pattern. A direct or
            // skipped macroblock comes to 0 and sends none.
            vectors *= skipped ? 0 : directions;
        }
        if (mode.hasPattern) WritePattern();
        unsigned present = vectors == 1 && mode.hasDifferential;
        if (vectors == 2) present = AnyOf(kTwoVectorPatternCodes[header_.twoVectorTable]);
        if (vectors == 4) present = AnyOf(kFourVectorPatternCodes[header_.fourVectorTable]);
        for (int i = 0; i < std::popcount(present); ++i) WriteInterlacedVectorData(true);
        if (mode.hasPattern) WriteQuantizer();
    }

    void WriteFieldVector(int block, bool present) {
        const VectorData data = WriteInterlacedVectorData(present);
        const FieldVectorPredictor predictor(site_, header_, kForward, block);
        // With two references the stream only says whether the field that dominates in the
        // prediction is meant. If the opposite field dominates and `more` is set, the vector
        // refers to the field of the same parity.
        const bool opposite =
            header_.twoReferences ? predictor.OppositeDominates() != data.more : header_.oppositeReference;
        SetVector(block, predictor.Predict(opposite), data.differential, opposite);
    }

    void WriteField() {
        const MacroblockMode mode =
            kFieldModes[AnyOf(kFieldModeCodes[header_.vectorMode == VectorMode::Mixed][header_.modeTable])];
        if (mode.motion == MotionType::Intra) {
            Own().MakeIntra();
            WriteQuantizer();
            Any(1);
            if (mode.hasPattern) WritePattern();
            return;
        }
        const bool one = mode.motion == MotionType::OneVector;
        const int type = header_.type == B && !Flag(planes_.forward) && one ? Unary(Below(3), false, 2) : 0;
        const bool secondDifferential = type == 2 && OneIn(2);
        if (one) {
            WriteFieldVector(kWholeMacroblock, mode.hasDifferential && type != 1);
            WriteInterlacedVectorData(secondDifferential);
        } else {
            const int present = AnyOf(kFourVectorPatternCodes[header_.fourVectorTable]);
            // Bit 3 stands for block 0: a pattern of 1010 gives differentials to blocks 0 and 2.
            // The other blocks still get their predicted vector, since a later one may predict
            // from it.
            for (int block = 0; block < kLumaBlocks; ++block) WriteFieldVector(block, (present & 8 >> block) != 0);
        }
        if (!mode.hasPattern) return;
        WritePattern();
        WriteQuantizer();
    }

    void WriteIntraMacroblock() {
        Own().MakeIntra();
        if (header_.coding == FrameCoding::InterlacedFrame) Flag(planes_.fieldTransform);
        Own().codedBlocks = static_cast<uint8_t>(AnyOf(kIntraPatternCodes));
        for (int block = 0; block < kLumaBlocks; ++block) {
            // The code holds the difference from the predicted flags. The blocks have to be taken
            // in order, because the prediction for one may look at flags that were put right just
            // before.
            if (PredictCodedFlag(site_, block)) Own().codedBlocks ^= BlockBit(block);
        }
        Flag(planes_.acPrediction);
        if (header_.overlap == OverlapMode::PerMacroblock) Flag(planes_.overlap);
        WriteQuantizer();
    }

    void WriteFixedLengthCoefficient(const CodingSet& set, bool last, int run) {
        Put(set.escape);
        // Three bits for one flag: the leading 00 names this escape mode, where WriteCoefficients
        // writes 1 or 01 for the others. The field widths below go out once in a unit, with its
        // first coefficient of this kind.
        Put(last, 3);
        if (!std::exchange(sentEscapeSizes_, true)) {
            const bool efficient = header_.quantizer.quant >= 8 && header_.variation.mode == Variation::None;
            Put(efficient ? 1 : 0b011, efficient ? 2 : 3);  // Levels of three bits,
            Put(3, 2);                                      // and runs of six.
        }
        Put(run, 6);
        Any(1);
        Put(1 + Below(3), 3);
    }

    void WriteCoefficients(bool intraLuma, int room) {
        const CodingSet& set = kCodingSets[CodingSetIndex(
            intraLuma, intraLuma ? header_.intraLumaAcTable : header_.acTable, header_.pqIndex)];
        for (bool last = false; !last;) {
            const AcCode& code = set.codes[Below(set.codes.size())];
            const int escape = Below(16);
            const int level = code.level + (escape == 0 ? set.deltaLevel[code.last][code.run] : 0);
            const int run = code.run + (escape == 1 ? set.deltaRun[code.last][code.level] + 1 : 0);
            // A coefficient takes its run and one place, and one that is not the last must leave a
            // place for the next. With 16 places, a run of 14 is the longest that may go on, while
            // 15 must be the last. A rejected draw has written nothing yet, so the loop just draws
            // again.
            if (level * quant_ > 40 || run + (code.last ? 1 : 2) > room) continue;
            room -= run + 1;
            last = code.last != 0;
            if (escape == 2) {
                WriteFixedLengthCoefficient(set, last, run);
                continue;
            }
            if (escape < 2) {
                Put(set.escape);
                Put(1, escape + 1);
            }
            Put(code.word);
            Any(1);
        }
    }

    void WriteIntraBlock(int block) {
        const int magnitude = Below(6);
        Put(kDcCodes[header_.dcTable][block >= kLumaBlocks][magnitude]);
        // The sign, and with it two bits of finer steps at quantiser 1 and one at quantiser 2:
        // three, two and from there on one bit in all.
        if (magnitude > 0) Any(quant_ < 3 ? 4 - quant_ : 1);
        if (Own().IsCoded(block)) WriteCoefficients(block < kLumaBlocks, 63);
    }

    void WriteBlocks() {
        const int table = TransformTableOf(header_.quantizer.quant);
        std::optional<TransformType> shared = header_.transform;
        // A transform code not yet used up, or -1. The macroblock's code also serves its first
        // coded inter block; if it does not hold for the whole macroblock, each later one writes
        // its own. A type set by the picture or macroblock is in `shared`, and then a block writes
        // only which of its parts have coefficients.
        int symbol = -1;
        if (!shared && (Own().codedBlocks & ~Own().intraBlocks) != 0) {
            symbol = AnyOf(kMacroblockTransformCodes[table]);
            if (symbol >= kWholeMacroblockTransform) shared = kTransformChoices[symbol % 8].type;
        }
        for (int block = 0; block < kBlocks; ++block) {
            if (Own().IsIntra(block)) WriteIntraBlock(block);
            if (Own().IsIntra(block) || !Own().IsCoded(block)) continue;
            if (symbol < 0 && !shared) symbol = AnyOf(kBlockTransformCodes[table]);
            TransformChoice choice =
                symbol < 0 ? TransformChoice{*shared, kAllQuadrants} : kTransformChoices[symbol % 8];
            const int size = std::array{4, 2, 2, 1}[static_cast<int>(choice.type)];  // In quadrants.
            if (size == 1) choice.quadrants = static_cast<uint8_t>(AnyOf(kQuadrantPatternCodes[table]));
            // The values 1 and 2 mean one half or the other. Only the number of quadrants counts
            // below, so the top half stands for both.
            if (size == 2 && symbol < 0 && Unary(Below(3), false, 2) > 0) choice.quadrants = kTopQuadrants;
            for (int i = 0; i < std::popcount(choice.quadrants); i += size) WriteCoefficients(false, 16 * size);
            symbol = -1;
        }
    }

    void WriteMacroblock(const MacroblockSite& site) {
        site_ = site;
        // The grid still holds the previous picture, and the writers below add to these fields, so
        // they have to start empty.
        Own() = {};
        // Bits 0 to 3 are the left, top, right and bottom edge; a corner sets two. If the picture
        // varies the quantiser at one of them, the alternative applies, and WriteQuantizer may
        // still change it.
        const int edges = (site.column == 0) | (site.row == 0) << 1 | (site.column + 1 == site.columns) << 2 |
                          (site.row + 1 == site.rows) << 3;
        quant_ = ((edges & header_.variation.edges) != 0 ? header_.variation.alternative : header_.quantizer).quant;
        if (header_.IsIntra()) {
            WriteIntraMacroblock();
        } else if (header_.coding != FrameCoding::Progressive) {
            header_.IsField() ? WriteField() : WriteInterlacedFrame();
        } else {
            header_.type == P ? WriteProgressiveP() : WriteProgressiveB();
        }
        WriteBlocks();
    }

    Macroblock& Own() { return *site_.current; }

    // This and `tools_` refer to the caller's recipe, which has to outlive the writer.
    const StreamRecipe& recipe_;
    const CodingTools& tools_;
    std::minstd_rand random_;
    // Has to hold the longest unit, and has to be declared before `bits_`, which is set up on it.
    test::Bytes buffer_ = test::Bytes(1 << 18);
    BitWriter bits_{buffer_};
    test::Bytes sample_;

    StreamParameters stream_;
    PictureHeader frame_;
    PictureHeader header_;
    Bitplanes planes_;
    std::map<const Bitplane*, bool> raw_;
    bool oppositeOnly_ = false;  // The P field after an I field may have no other reference.
    bool allSkipped_ = false;
    bool zeroQuantizer_ = false;
    int frames_ = 0;
    bool sentEscapeSizes_ = false;
    MacroblockGrid grid_;
    MacroblockSite site_;
    int quant_ = 1;
};

}  // namespace

std::vector<test::Bytes> WriteStream(const StreamRecipe& recipe, std::string_view plan) {
    Writer writer(recipe);
    std::vector<test::Bytes> samples;
    for (const char letter : plan) samples.push_back(writer.Sample(letter));
    return samples;
}

}  // namespace qre::vc1
