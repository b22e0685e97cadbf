/*
 * Parses a picture header in two stages over one bit reader. ReadFrameHeader resets the record and
 * reads what settles the type and coding; ReadPictureHeader then continues from the quantiser,
 * once for a frame or once for each field, with SecondFieldOf preparing the second field's record.
 * Fields are read strictly in bitstream order, since values read early (type, coding, quantiser)
 * decide which later ones are present and how wide they are. In the second stage errors are noted
 * and reading goes on, so a single test at the end of Read gives the status.
 */
#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {
namespace {

using enum PictureType;

constexpr int kLowestOverlapQuant = 9;
constexpr int kLowestCoarseQuant = 13;  // From here on, MVMODE has other codes.
constexpr int kPanScanWindowBits = 18 + 18 + 14 + 14;

int ReadInt(BitReader& bits, int count) {
    return static_cast<int>(bits.Read(count));
}

// 7.1.1.14. The code for BI is an error unless it may change the picture's type.
bool ReadFraction(BitReader& bits, bool mayBeIntra, PictureHeader& out) {
    constexpr size_t kIntraIndex = 22;
    size_t index = bits.Read(3);
    // A first code of 7 is an escape: four more bits give 7 to 22. The table ends at 20, so 21 is
    // always refused and 22 is left to stand for BI.
    if (index == 7) index += bits.Read(4);
    if (index < kBFractionScaleFactors.size()) {
        out.scaleFactor = kBFractionScaleFactors[index];
        return true;
    }
    if (index != kIntraIndex || !mayBeIntra) return false;
    out.type = BI;
    return true;
}

bool ReadSimpleMainFrameHeader(BitReader& bits, const SequenceHeader& sequence, PictureHeader& out) {
    // Under two bytes there is no header to parse, so the frame is skipped before any bit is read.
    if (bits.Bytes().size() < 2) {
        out.type = Skipped;
        return true;
    }
    bits.Skip(sequence.frameInterpolation ? 1 + 2 : 2);  // INTERPFRM, FRMCNT
    // The flag is in the stream only when the sequence allows range reduction; the short circuit
    // keeps it from being consumed otherwise.
    out.rangeReduced = sequence.rangeReduction && bits.ReadFlag();
    out.type = std::array{P, I, B}[ReadUnary(bits, true, sequence.maxBFrames > 0 ? 2 : 1)];
    return out.type != B || ReadFraction(bits, true, out);
}

// TFF and RFF or RPTFRM, then a pan-scan window for each field or frame that is displayed (7.1.1.17 to 7.1.1.24).
void ReadDisplayFields(BitReader& bits, const StreamParameters& stream, PictureHeader& out) {
    const bool showsFields = stream.sequence.interlace && !stream.sequence.progressiveSegmentedFrame;
    uint64_t windows = showsFields ? 2 : 1;
    if (stream.sequence.pulldown) {
        if (showsFields) out.topFieldFirst = bits.ReadFlag();
        // A single bit makes 2 or 3 windows where fields are shown, two bits make 1 to 4 where
        // frames are. Each window takes 64 bits, so a wrong count would misplace everything after
        // it.
        windows += bits.Read(showsFields ? 1 : 2);
    }
    if (stream.entry.panScan && bits.ReadFlag()) bits.Skip(windows * kPanScanWindowBits);
}

// 9.1.1.43.
int ReadReferenceDistance(BitReader& bits) {
    constexpr int kLongestExtension = 14;
    const int distance = ReadInt(bits, 2);
    // Codes 0 to 2 are the distance itself; 3 is extended by a run of ones. For example 11 110
    // gives 3 + 2 = 5, and the longest run gives 17.
    return distance < 3 ? distance : distance + ReadUnary(bits, false, kLongestExtension);
}

bool ReadAdvancedFrameHeader(BitReader& bits, const StreamParameters& stream, PictureHeader& out) {
    // The count of ones (0, 10, 11) is cast directly, so FrameCoding's values must keep the order
    // of these codes. Without interlace the reset value, Progressive, stays.
    if (stream.sequence.interlace) out.coding = static_cast<FrameCoding>(ReadUnary(bits, false, 2));
    if (out.IsField()) {
        const std::array types = bits.ReadFlag() ? std::array{B, BI} : std::array{I, P};  // FPTYPE
        // One bit for each field, the first field first. Both come from the same pair, so asking
        // IsReference of the first field answers for both.
        for (PictureType& type : out.fieldTypes) type = types[bits.Read(1)];
        out.type = out.fieldTypes[0];
    } else {
        // Codes are 0 for P, 10 for B, 110 for I, 1110 for BI and 1111 for Skipped.
        out.type = std::array{P, B, I, BI, Skipped}[ReadUnary(bits, false, 4)];
    }
    if (out.type != Skipped && stream.sequence.frameCounter) bits.Skip(8);  // TFCNTR
    // A skipped frame has no TFCNTR but still carries display fields, so these are read before the
    // early return.
    ReadDisplayFields(bits, stream, out);
    if (out.type == Skipped) return true;

    out.rounding = ReadInt(bits, 1);
    if (stream.sequence.interlace) bits.Skip(1);  // UVSAMP
    if (out.coding == FrameCoding::Progressive) {
        if (stream.sequence.frameInterpolation) bits.Skip(1);  // INTERPFRM
        return out.type != B || ReadFraction(bits, true, out);
    }
    // An interlaced B frame leaves here without its fraction, which ReadFrameMotion reads further
    // on.
    if (!out.IsField()) return true;
    // FPTYPE has already told B from BI, so the code for BI is refused here.
    if (!out.IsReference()) return ReadFraction(bits, false, out);
    if (stream.entry.referenceDistance) out.referenceDistance = ReadReferenceDistance(bits);
    return true;
}

// Reads a picture header from the quantiser on.
class PictureHeaderReader {
public:
    PictureHeaderReader(BitReader& bits, const StreamParameters& stream, PictureHeader& header, Bitplanes& planes)
        : bits_(bits), stream_(stream), tools_(stream.entry.tools), header_(header), planes_(planes) {}

    // The quantiser comes first because the overlap test, the vector mode codes and ALTPQUANT
    // depend on it. An invalid stream takes precedence over reduced resolution, which is reported
    // only if everything else could be read.
    Status Read() {
        if (header_.IsIntra() && !stream_.IsAdvanced()) bits_.Skip(7);  // BF
        ReadQuantizer();
        if (stream_.sequence.postProcessing) bits_.Skip(2);  // POSTPROC
        if (tools_.overlap && header_.type != B && header_.quantizer.quant >= kLowestOverlapQuant) {
            header_.overlap = OverlapMode::All;
        }
        if (header_.IsIntra()) {
            ReadIntraPicture();
        } else {
            ReadInterPicture();
        }
        if (!valid_ || bits_.Overrun()) return Status::InvalidStream;
        return reducedResolution_ ? Status::Unsupported : Status::Ok;
    }

private:
    int ReadBits(int count) { return ReadInt(bits_, count); }
    bool IsMixed() const { return header_.vectorMode == VectorMode::Mixed; }

    // The number of rows follows the picture's coding. A failure is only recorded, and the caller
    // reads on.
    void ReadPlane(Bitplane& plane) {
        if (!plane.Read(bits_, stream_.Columns(), stream_.Rows(header_.coding))) valid_ = false;
    }

    // Returns the value even when it is out of range, so the result counts only while `valid_`
    // holds. The largest sum passed in is 31 + 1 + 6 = 38, which the cast keeps intact.
    uint8_t CheckedQuant(int quant) {
        if (quant < 1 || quant > kMaxQuant) valid_ = false;
        return static_cast<uint8_t>(quant);
    }

    void ReadQuantizer() {
        header_.pqIndex = ReadBits(5);
        // Tests the index, not the resulting quantiser: under the implicit mode index 9 gives
        // quantiser 6, yet it has no half step flag and is not uniform.
        const bool fine = header_.pqIndex <= 8;
        const bool implicit = tools_.quantizer == kImplicitQuantizer;
        header_.quantizer.quant = CheckedQuant(implicit ? ImplicitPquant(header_.pqIndex) : header_.pqIndex);
        header_.quantizer.halfStep = fine && bits_.ReadFlag();
        if (tools_.quantizer == kExplicitQuantizer) {
            header_.uniformQuantizer = bits_.ReadFlag();
        } else {
            header_.uniformQuantizer = implicit ? fine : tools_.quantizer == kUniformQuantizer;
        }
    }

    // 7.1.1.31: VOPDQUANT.
    void ReadQuantizerVariation() {
        using enum QuantizerVariation::Mode;
        enum Profile { kFourEdges, kTwoEdges, kOneEdge, kAllMacroblocks };
        // Pairs of neighbouring edges in the bits of QuantizerVariation::Edge: left and top, top
        // and right, right and bottom, bottom and left.
        constexpr std::array<uint8_t, 4> kEdgePairs = {0b0011, 0b0110, 0b1100, 0b1001};

        const bool signalled = tools_.dquant == 1;
        // With `dquant` 1 a flag tells whether the quantiser varies. With 2 it always does, and
        // the switch below takes all four edges without reading a profile.
        if (signalled ? !bits_.ReadFlag() : tools_.dquant != 2) return;
        QuantizerVariation& variation = header_.variation;
        variation.mode = Edges;
        switch (signalled ? ReadBits(2) : kFourEdges) {
            case kFourEdges: variation.edges = QuantizerVariation::kAllEdges; break;
            case kTwoEdges: variation.edges = kEdgePairs[ReadBits(2)]; break;
            case kOneEdge: variation.edges = static_cast<uint8_t>(1 << ReadBits(2)); break;
            default: variation.mode = bits_.ReadFlag() ? TwoLevel : Free; break;
        }
        // Macroblocks that send their own quantiser need no alternative, and none is in the
        // stream.
        if (variation.mode == Free) return;
        // Differences 0 to 6 add 1 to 7 to the picture's quantiser, so 10 with difference 2 gives
        // 13; 7 announces the value itself in five bits.
        const int difference = ReadBits(3);
        variation.alternative.quant =
            CheckedQuant(difference == 7 ? ReadBits(5) : header_.quantizer.quant + 1 + difference);
    }

    void ReadVectorRanges() {
        // The count of ones is the table's row: 110 takes row 2, {12, 10}, whose horizontal limit
        // is 2048. Without `extendedMv` row 0 stays.
        if (tools_.extendedMv) header_.range = kVectorRanges[ReadUnary(bits_, false, 3)];
        if (header_.coding == FrameCoding::Progressive || !stream_.entry.extendedDifferentials) return;
        // The count serves as two bits: 10 extends X, 110 extends Y and 111 extends both.
        const int extended = ReadUnary(bits_, false, 3);
        header_.extendedX = (extended & 1) != 0;
        header_.extendedY = (extended & 2) != 0;
    }

    void ReadResolution() {
        // The two bits are present only under both conditions. Other values than 0 are remembered
        // rather than refused at once, so that the rest is still checked.
        reducedResolution_ = stream_.sequence.multiResolution && header_.IsReference() && ReadBits(2) != 0;
    }

    void ReadCoefficientTables() {
        header_.acTable = ReadUnary(bits_, false, 2);
        // Only intra pictures send a second code; in the others luma shares the first table.
        header_.intraLumaAcTable = header_.IsIntra() ? ReadUnary(bits_, false, 2) : header_.acTable;
        header_.dcTable = ReadBits(1);
    }

    void ReadIntraPicture() {
        if (!stream_.IsAdvanced()) {
            // Intra pictures of these profiles carry the vector range too, so it must be consumed
            // although they have no vectors.
            ReadVectorRanges();
            ReadResolution();
            ReadCoefficientTables();
            return;
        }
        if (header_.coding == FrameCoding::InterlacedFrame) ReadPlane(planes_.fieldTransform);
        ReadPlane(planes_.acPrediction);
        // The mode is sent only if the quantiser has not already forced All in Read. Its codes 0,
        // 10 and 11 follow the order of OverlapMode.
        if (tools_.overlap && header_.overlap == OverlapMode::None) {
            header_.overlap = static_cast<OverlapMode>(ReadUnary(bits_, false, 2));
            if (header_.overlap == OverlapMode::PerMacroblock) ReadPlane(planes_.overlap);
        }
        ReadCoefficientTables();
        ReadQuantizerVariation();
    }

    void ReadInterPicture() {
        switch (header_.coding) {
            case FrameCoding::Progressive: ReadProgressiveMotion(); break;
            case FrameCoding::InterlacedFrame: ReadFrameMotion(); break;
            case FrameCoding::FieldPair: ReadFieldMotion(); break;
        }
        ReadQuantizerVariation();
        if (tools_.variableSizeTransform) {
            // An empty value leaves the choice to the macroblocks; a set flag gives one transform
            // for the picture. Without variable size transforms the default of 8x8 stays.
            header_.transform.reset();
            if (bits_.ReadFlag()) header_.transform = static_cast<TransformType>(ReadBits(2));
        }
        ReadCoefficientTables();
    }

    // MVMODE2, and MVMODE of B fields.
    void ReadShortVectorMode() {
        using enum VectorMode;
        // The code 1 means OneVector below 13 and HalfSampleBilinear from there on; 000 means
        // HalfSampleBilinear or Mixed.
        const std::array modes = header_.quantizer.quant < kLowestCoarseQuant
                                     ? std::array{OneVector, Mixed, HalfSample, HalfSampleBilinear}
                                     : std::array{HalfSampleBilinear, OneVector, HalfSample, Mixed};
        header_.vectorMode = modes[ReadUnary(bits_, true, 3)];
    }

    // MVMODE of P pictures has the same codes, with a bit more after 000. True if it announces intensity compensation.
    bool ReadVectorMode() {
        // Peeked because the short read consumes the three zeros. After 000, a 0 keeps the mode
        // just read, while a 1 announces intensity compensation and the real mode follows: at
        // quantiser 10, 0001 01 ends as Mixed.
        const bool extended = bits_.Peek(3) == 0;
        ReadShortVectorMode();
        if (!extended || !bits_.ReadFlag()) return false;
        ReadShortVectorMode();
        return true;
    }

    // Braces evaluate from left to right, so the scale is read before the shift; function
    // arguments would not promise that.
    IntensityCompensation ReadIntensity() { return {ReadBits(6), ReadBits(6)}; }

    void ReadProgressiveMotion() {
        ReadVectorRanges();
        ReadResolution();
        if (header_.type == B) {
            header_.vectorMode = bits_.ReadFlag() ? VectorMode::OneVector : VectorMode::HalfSampleBilinear;
            ReadPlane(planes_.direct);
        } else {
            // One pair is read and applies to both fields of the reference.
            if (ReadVectorMode()) header_.intensity.fill(ReadIntensity());
            if (IsMixed()) ReadPlane(planes_.fourVectors);
        }
        ReadPlane(planes_.skipped);
        header_.vectorTable = ReadBits(2);
        header_.patternTable = ReadBits(2);
    }

    void ReadFrameMotion() {
        if (header_.type == B && !ReadFraction(bits_, false, header_)) valid_ = false;
        ReadVectorRanges();
        if (header_.type == B) {
            bits_.Skip(1);  // INTCOMP
            ReadPlane(planes_.direct);
        } else {
            if (bits_.ReadFlag()) header_.vectorMode = VectorMode::Mixed;
            if (bits_.ReadFlag()) header_.intensity.fill(ReadIntensity());
        }
        ReadPlane(planes_.skipped);
        header_.modeTable = ReadBits(2);
        header_.vectorTable = ReadBits(2);
        header_.patternTable = ReadBits(3);
        header_.twoVectorTable = ReadBits(2);
        // B frames send this table whatever their vector mode.
        if (header_.type == B || IsMixed()) header_.fourVectorTable = ReadBits(2);
    }

    void ReadFieldMotion() {
        header_.twoReferences = header_.type == B || bits_.ReadFlag();
        // Read only with a single reference, and inverted: a 0 bit selects the field of opposite
        // parity.
        header_.oppositeReference = !header_.twoReferences && !bits_.ReadFlag();
        ReadVectorRanges();
        if (header_.type == B) {
            ReadShortVectorMode();
            ReadPlane(planes_.forward);
        } else if (ReadVectorMode()) {
            const bool both = bits_.ReadFlag();  // INTCOMPFIELD
            // When only one field is compensated, another bit names it: 0 for the top, 1 for the
            // bottom. When both are, the top field's pair comes first.
            const int first = both ? 0 : ReadBits(1);
            header_.intensity[first] = ReadIntensity();
            if (both) header_.intensity[1] = ReadIntensity();
        }
        header_.modeTable = ReadBits(3);
        header_.vectorTable = ReadBits(header_.twoReferences ? 3 : 2);
        header_.patternTable = ReadBits(3);
        if (IsMixed()) header_.fourVectorTable = ReadBits(2);
    }

    BitReader& bits_;
    const StreamParameters& stream_;
    const CodingTools& tools_;
    PictureHeader& header_;
    Bitplanes& planes_;
    bool valid_ = true;
    bool reducedResolution_ = false;
};

}  // namespace

Status ReadFrameHeader(BitReader& bits, const StreamParameters& stream, PictureHeader& out) {
    out = {};
    const bool valid = stream.IsAdvanced() ? ReadAdvancedFrameHeader(bits, stream, out)
                                           : ReadSimpleMainFrameHeader(bits, stream.sequence, out);
    return valid && !bits.Overrun() ? Status::Ok : Status::InvalidStream;
}

// Takes a copy. It must be the record as ReadFrameHeader left it: the second stage sets several
// members only when they are present, such as `overlap`, `variation` and `intensity`, so the first
// field's values would otherwise carry over.
PictureHeader SecondFieldOf(PictureHeader frame) {
    frame.secondField = true;
    frame.type = frame.fieldTypes[1];
    return frame;
}

Status ReadPictureHeader(BitReader& bits, const StreamParameters& stream, PictureHeader& header, Bitplanes& planes) {
    return PictureHeaderReader(bits, stream, header, planes).Read();
}

}  // namespace qre::vc1
