#include "core/vc1enc/header_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "bitstream/start_code.h"

namespace qre::vc1 {
namespace {

using HeaderBuffer = std::array<uint8_t, 32>;

struct LevelLimit {
    uint32_t level;
    int64_t bitRate;
    int macroblocks;
    int macroblocksPerSecond;
};

std::span<const LevelLimit> LevelsOf(Profile profile) {
    // Annex D: RMax, MB/f and MB/s of each level.
    static constexpr LevelLimit kSimple[] = {{0, 96000, 99, 1485}, {2, 384000, 396, 7200}};
    static constexpr LevelLimit kMain[] = {
        {0, 2000000, 396, 11880}, {2, 10000000, 1620, 40500}, {4, 20000000, 8192, 245760}};
    static constexpr LevelLimit kAdvanced[] = {{0, 2000000, 396, 11880},
                                               {1, 10000000, 1620, 48600},
                                               {2, 20000000, 3680, 110400},
                                               {3, 45000000, 8192, 245760},
                                               {4, 135000000, 16384, 491520}};
    if (profile == Profile::Advanced) return kAdvanced;
    if (profile == Profile::Main) return kMain;
    return kSimple;
}

void AppendLittleEndian(uint32_t word, std::vector<uint8_t>& out) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
}

void AppendBytes(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Annex E. Zeros fill the unit to a multiple of four bytes.
void FlushUnit(uint8_t startCode, BitWriter& bits, std::vector<uint8_t>& out) {
    bits.WriteFlag(true);
    AppendBytes(std::array<uint8_t, 4>{0, 0, 1, startCode}, out);
    AppendWithEmulationPrevention(bits.Flush(), out);
    out.resize((out.size() + 3) / 4 * 4);
}

// 6.1.14.4: one of the listed rates, or else a count of 32nds.
void WriteFrameRate(double frameRate, BitWriter& bits) {
    for (uint32_t numerator = 1; numerator < kFrameRateNumerators.size(); ++numerator) {
        for (const uint32_t denominator : {1, 2}) {
            if (std::abs(kFrameRateNumerators[numerator] / (999 + denominator) - frameRate) > 0.005) continue;
            bits.WriteFlag(false);
            bits.Write(numerator, 8);
            bits.Write(denominator, 4);
            return;
        }
    }
    bits.WriteFlag(true);
    bits.Write(static_cast<uint32_t>(std::clamp(std::round(32 * frameRate), 1.0, 65536.0)) - 1, 16);
}

// SMPTE 421M, 6.1.14.4: the source's colours, where it states them in codes that Tables 9 to 11 define.
void WriteColourFormat(const ColourDescription& colour, BitWriter& bits) {
    const auto defined = [](int code, std::initializer_list<int> codes) { return std::ranges::count(codes, code) > 0; };
    const bool fits = colour.Described() && defined(colour.colourPrimaries, {1, 2, 4, 5, 6, 7}) &&
                      defined(colour.transferCharacteristics, {1, 2, 4, 5, 6, 7, 8}) &&
                      defined(colour.matrixCoefficients, {1, 2, 6, 7});
    bits.WriteFlag(fits);  // COLOR_FORMAT_FLAG
    if (!fits) return;
    bits.Write(colour.colourPrimaries, 8);
    bits.Write(colour.transferCharacteristics, 8);
    bits.Write(colour.matrixCoefficients, 8);
}

// SMPTE 421M, 6.1.14.3: the shape of a decoded sample, by its code of Table 7 where it has one, else as the two
// sizes, each written less one. A square or unknown shape is left unsaid, which means square.
void WriteSampleAspect(AspectRatio aspect, BitWriter& bits) {
    constexpr uint32_t kLargestSize = 256;
    constexpr uint32_t kLastTableCode = 13;
    const bool square = aspect.x == aspect.y || aspect.x == 0 || aspect.y == 0;
    const bool sayable = !square && aspect.x <= kLargestSize && aspect.y <= kLargestSize;
    bits.WriteFlag(sayable);  // ASPECT_RATIO_FLAG
    if (!sayable) return;
    const auto table = std::span(kSampleAspectRatios).first(kLastTableCode + 1);
    const auto found = std::ranges::find_if(table, [&](AspectRatio entry) {
        return entry.x != 0 && uint64_t{entry.x} * aspect.y == uint64_t{entry.y} * aspect.x;
    });
    if (found != table.end()) {
        bits.Write(static_cast<uint32_t>(found - table.begin()), 4);
        return;
    }
    bits.Write(kExtendedAspectCode, 4);
    bits.Write(aspect.x - 1, 8);  // ASPECT_HORIZ_SIZE
    bits.Write(aspect.y - 1, 8);  // ASPECT_VERT_SIZE
}

void WriteAdvancedSequenceHeader(const SequenceHeader& sequence, std::vector<uint8_t>& out) {
    HeaderBuffer buffer;
    BitWriter bits(buffer);
    bits.Write(static_cast<uint32_t>(sequence.profile), 2);
    bits.Write(sequence.level, 3);
    bits.Write(1, 2);          // COLORDIFF_FORMAT: 4:2:0
    bits.Write(0, 3 + 5 + 1);  // FRMRTQ_POSTPROC, BITRTQ_POSTPROC, POSTPROCFLAG
    bits.Write(sequence.width / 2 - 1, 12);
    bits.Write(sequence.height / 2 - 1, 12);
    bits.WriteFlag(false);  // PULLDOWN
    bits.WriteFlag(sequence.interlace);
    bits.Write(0, 2);       // TFCNTRFLAG, FINTERPFLAG
    bits.WriteFlag(true);   // Reserved
    bits.WriteFlag(false);  // PSF
    bits.WriteFlag(true);   // DISPLAY_EXT
    bits.Write(sequence.width - 1, 14);
    bits.Write(sequence.height - 1, 14);
    WriteSampleAspect(sequence.sampleAspect, bits);
    bits.WriteFlag(true);  // FRAMERATE_FLAG
    WriteFrameRate(sequence.frameRate, bits);
    WriteColourFormat(sequence.colour, bits);
    bits.WriteFlag(false);  // HRD_PARAM_FLAG
    FlushUnit(kSequenceHeaderCode, bits, out);
}

// The elements that an entry point and STRUCT_C have in the same order.
void WriteSharedTools(const CodingTools& tools, BitWriter& bits) {
    bits.WriteFlag(tools.fastUvMc);
    bits.WriteFlag(tools.extendedMv);
    bits.Write(tools.dquant, 2);
    bits.WriteFlag(tools.variableSizeTransform);
}

void WriteEntryPointHeader(const CodingTools& tools, std::vector<uint8_t>& out) {
    HeaderBuffer buffer;
    BitWriter bits(buffer);
    bits.WriteFlag(false);  // BROKEN_LINK
    bits.WriteFlag(true);   // CLOSED_ENTRY
    bits.Write(0, 2);       // PANSCAN_FLAG, REFDIST_FLAG
    bits.WriteFlag(tools.loopFilter);
    WriteSharedTools(tools, bits);
    bits.WriteFlag(tools.overlap);
    bits.Write(tools.quantizer, 2);
    bits.Write(0, 3);  // CODED_SIZE_FLAG, RANGE_MAPY_FLAG, RANGE_MAPUV_FLAG
    FlushUnit(kEntryPointCode, bits, out);
}

void WriteStructC(const SequenceHeader& sequence, std::vector<uint8_t>& out) {
    HeaderBuffer buffer;
    BitWriter bits(buffer);
    bits.Write(static_cast<uint32_t>(sequence.profile), 2);
    bits.Write(0, 2 + 3 + 5);  // Reserved, FRMRTQ_POSTPROC, BITRTQ_POSTPROC
    bits.WriteFlag(sequence.tools.loopFilter);
    bits.Write(0b001, 3);  // Reserved, MULTIRES, reserved
    WriteSharedTools(sequence.tools, bits);
    bits.Write(0, 4);  // Reserved, OVERLAP, SYNCMARKER, RANGERED
    bits.Write(sequence.maxBFrames, 3);
    bits.Write(sequence.tools.quantizer, 2);
    bits.Write(0b01, 2);  // FINTERPFLAG, reserved
    AppendBytes(bits.Flush(), out);
}

void WriteRcvHeader(const SequenceHeader& sequence, uint32_t frameCount, std::vector<uint8_t>& out) {
    constexpr uint32_t kUnknownFrameCount = 0xFFFFFF;
    constexpr uint32_t kStructCBytes = 4;
    constexpr uint32_t kStructBBytes = 12;
    const uint32_t frames = frameCount == 0 ? kUnknownFrameCount : std::min(frameCount, kUnknownFrameCount);
    AppendLittleEndian(uint32_t{kRcvSignature} << 24 | frames, out);
    AppendLittleEndian(kStructCBytes, out);
    WriteStructC(sequence, out);
    AppendLittleEndian(sequence.height, out);
    AppendLittleEndian(sequence.width, out);
    AppendLittleEndian(kStructBBytes, out);
    AppendLittleEndian(sequence.level << 29 | 1, out);  // With an HRD_BUFFER of 1.
    AppendLittleEndian(1, out);                         // HRD_RATE
    AppendLittleEndian(static_cast<uint32_t>(std::lround(sequence.frameRate)), out);
}

// 7.1.1.14, table 40: three bits for the first seven fractions, 111 and four more for the others. The header's check
// has held the scale factor to the table.
void WriteFraction(int scaleFactor, BitWriter& bits) {
    const auto index =
        static_cast<uint32_t>(std::ranges::find(kBFractionScaleFactors, scaleFactor) - kBFractionScaleFactors.begin());
    if (index < 7) return bits.Write(index, 3);
    bits.Write(0b111, 3);
    bits.Write(index - 7, 4);
}

// A field pair's header comes before its first field; the second starts with its own start code.
void WriteFieldPairType(const PictureHeader& picture, BitWriter& bits) {
    if (picture.secondField) return;
    const bool b = picture.fieldTypes[0] == PictureType::B || picture.fieldTypes[0] == PictureType::BI;
    bits.Write(0b11, 2);  // FCM: a field pair
    bits.WriteFlag(b);    // FPTYPE: of B and BI fields, or of I and P fields
    for (const PictureType type : picture.fieldTypes) bits.WriteFlag(type == (b ? PictureType::BI : PictureType::P));
    bits.Write(picture.rounding, 1);
    bits.WriteFlag(false);  // UVSAMP
    if (b) WriteFraction(picture.scaleFactor, bits);
}

void WritePictureType(const StreamParameters& stream, const PictureHeader& picture, BitWriter& bits) {
    if (picture.IsField()) return WriteFieldPairType(picture, bits);
    if (stream.IsAdvanced()) {
        if (stream.sequence.interlace) bits.WriteFlag(false);  // FCM: progressive
        if (picture.type == PictureType::I) bits.WriteFlag(true);
        if (picture.type != PictureType::P) bits.WriteFlag(true);
        bits.WriteFlag(false);
        bits.Write(picture.rounding, 1);
        if (stream.sequence.interlace) bits.WriteFlag(false);  // UVSAMP
    } else {
        bits.Write(0, 2);  // FRMCNT
        bits.WriteFlag(picture.type == PictureType::P);
        if (picture.type != PictureType::P && stream.sequence.maxBFrames > 0) bits.WriteFlag(picture.IsIntra());
        if (picture.IsIntra()) bits.Write(0, 7);  // BF
    }
    if (picture.type == PictureType::B) WriteFraction(picture.scaleFactor, bits);
}

void WriteRawBitplane(BitWriter& bits) {
    bits.Write(0, 1 + 4);  // INVERT, IMODE
}

}  // namespace

std::optional<uint32_t> ComputeLevel(Profile profile, int64_t bitRate, int macroblocks, double frameRate) {
    const double perSecond = macroblocks * frameRate;
    for (const LevelLimit& limit : LevelsOf(profile)) {
        if (bitRate <= limit.bitRate && macroblocks <= limit.macroblocks && perSecond <= limit.macroblocksPerSecond)
            return limit.level;
    }
    if (profile == Profile::Advanced) return std::nullopt;
    return LevelsOf(profile).back().level;
}

std::string LevelRefusal(Profile profile, int width, int height, double frameRate) {
    const LevelLimit& highest = LevelsOf(profile).back();
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3g", frameRate);
    return "VC-1's advanced profile codes at most " + std::to_string(highest.macroblocks) +
           " macroblocks a frame and " + std::to_string(highest.macroblocksPerSecond) + " a second, at " +
           std::to_string(highest.bitRate) + " bit/s, at its highest level, " + std::to_string(highest.level) +
           " (SMPTE 421M, Annex D): " + std::to_string(width) + "x" + std::to_string(height) + " at " + rate +
           " frames a second and this bit rate exceed it.";
}

void WriteSequenceHeader(const StreamParameters& stream, uint32_t frameCount, std::vector<uint8_t>& out) {
    if (!stream.IsAdvanced()) return WriteRcvHeader(stream.sequence, frameCount, out);
    WriteAdvancedSequenceHeader(stream.sequence, out);
    WriteEntryPointHeader(stream.entry.tools, out);
}

void WritePictureHeader(const StreamParameters& stream, const PictureHeader& picture, BitWriter& bits) {
    WritePictureType(stream, picture, bits);
    bits.Write(picture.pqIndex, 5);
    if (picture.pqIndex <= 8) bits.WriteFlag(picture.quantizer.halfStep);
    if (stream.entry.tools.quantizer == kExplicitQuantizer) bits.WriteFlag(picture.uniformQuantizer);

    if (picture.IsIntra()) {
        if (stream.IsAdvanced()) WriteRawBitplane(bits);  // ACPRED
        bits.Write(0, 3);                                 // TRANSACFRM, TRANSACFRM2, TRANSDCTAB
        return;
    }
    // MVMODE, whose codes depend on PQUANT: by the rank of the mode, a unary code, with the fourth rank 000 in B
    // fields and 0000 in P pictures.
    using enum VectorMode;
    const std::array ranks = picture.quantizer.quant > 12
                                 ? std::array{HalfSampleBilinear, OneVector, HalfSample, Mixed}
                                 : std::array{OneVector, Mixed, HalfSample, HalfSampleBilinear};
    const auto rank = static_cast<int>(std::ranges::find(ranks, picture.vectorMode) - ranks.begin());
    if (picture.IsField() && picture.type == PictureType::B) {
        // 10.4.5: B fields always have both reference fields in each direction.
        bits.Write(rank == 3 ? 0 : 1, rank == 3 ? 3 : rank + 1);
        WriteRawBitplane(bits);  // FORWARDMB
    } else if (picture.type == PictureType::B) {
        bits.WriteFlag(false);   // MVMODE
        WriteRawBitplane(bits);  // DIRECTMB
    } else {
        if (picture.IsField()) {
            bits.WriteFlag(picture.twoReferences);                                   // NUMREF
            if (!picture.twoReferences) bits.WriteFlag(!picture.oppositeReference);  // REFFIELD: 0 the nearer
        }
        bits.Write(rank == 3 ? 0 : 1, rank == 3 ? 4 : rank + 1);
        if (picture.vectorMode == Mixed && !picture.IsField()) WriteRawBitplane(bits);  // MVTYPEMB
    }
    if (picture.IsField()) {
        bits.Write(picture.modeTable, 3);                                         // MBMODETAB
        bits.Write(picture.vectorTable, picture.twoReferences ? 3 : 2);           // MVTAB
        bits.Write(picture.patternTable, 3);                                      // CBPTAB
        if (picture.vectorMode == Mixed) bits.Write(picture.fourVectorTable, 2);  // 4MVBPTAB
    } else {
        WriteRawBitplane(bits);               // SKIPMB
        bits.Write(picture.vectorTable, 2);   // MVTAB
        bits.Write(picture.patternTable, 2);  // CBPTAB
    }
    if (stream.entry.tools.variableSizeTransform) {
        bits.WriteFlag(picture.transform.has_value());                                    // TTMBF
        if (picture.transform) bits.Write(static_cast<uint32_t>(*picture.transform), 2);  // TTFRM
    }
    bits.Write(picture.acTable == 0 ? 0b0 : 0b10 | (picture.acTable - 1), picture.acTable == 0 ? 1 : 2);  // TRANSACFRM
    bits.Write(picture.dcTable, 1);                                                                       // TRANSDCTAB
}

void AppendPicture(const StreamParameters& stream, PictureType type, BitWriter& bits, std::vector<uint8_t>& out,
                   BitWriter* secondField) {
    constexpr uint32_t kKeyFrame = 0x80000000;
    if (stream.IsAdvanced()) {
        FlushUnit(kFrameCode, bits, out);
        if (secondField != nullptr) FlushUnit(kFieldCode, *secondField, out);
        return;
    }

    bits.WriteFlag(true);  // Without a bit to spare, ffmpeg takes a skipped last macroblock for damage.
    const std::span<const uint8_t> bytes = bits.Flush();
    AppendLittleEndian(static_cast<uint32_t>(bytes.size()) | (type == PictureType::I ? kKeyFrame : 0), out);
    AppendLittleEndian(0, out);  // TIMESTAMP
    AppendBytes(bytes, out);
}

}  // namespace qre::vc1
