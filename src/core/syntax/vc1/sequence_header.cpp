/*
 * Reads a sequence header, either straight from the bitstream or out of an RCV file header. Both
 * ways go through ReadSequenceHeader, which reads a common start and then branches by profile. The
 * RCV path hands it the bytes of STRUCT_C and afterwards adds the picture size and frame rate,
 * which that structure lacks. The two hint methods turn the stored codes into rates.
 */
#include "core/syntax/vc1/sequence_header.h"

#include <algorithm>
#include <array>

#include "bitstream/byte_reader.h"

namespace qre::vc1 {
namespace {

constexpr uint32_t kHighestBitRateHint = 31;

// Annex J, from LOOPFILTER on.
void ReadStructC(BitReader& bits, SequenceHeader& out) {
    out.tools.loopFilter = bits.ReadFlag();
    bits.Skip(1);
    out.multiResolution = bits.ReadFlag();
    bits.Skip(1);
    out.tools.fastUvMc = bits.ReadFlag();
    out.tools.extendedMv = bits.ReadFlag();
    out.tools.dquant = bits.Read(2);
    out.tools.variableSizeTransform = bits.ReadFlag();
    bits.Skip(1);
    out.tools.overlap = bits.ReadFlag();
    out.syncMarker = bits.ReadFlag();
    out.rangeReduction = bits.ReadFlag();
    out.maxBFrames = bits.Read(3);
    out.tools.quantizer = bits.Read(2);
    out.frameInterpolation = bits.ReadFlag();
}

// 6.1.14.4; 0 for a reserved code.
double ReadFrameRate(BitReader& bits) {
    // The explicit form counts 32nds of a frame per second, less one: 799 gives 800 / 32 = 25.
    if (bits.ReadFlag()) return (bits.Read(16) + 1) / 32.0;
    const uint32_t numerator = bits.Read(8);
    const uint32_t denominator = bits.Read(4);
    // Both codes are consumed before either is tested, so a reserved one yields 0 and the fields
    // after it are still read from the right place.
    if (numerator >= kFrameRateNumerators.size() || denominator < 1 || denominator > 2) return 0;
    return kFrameRateNumerators[numerator] / (denominator == 1 ? 1000 : 1001);
}

// 6.1.14.
void ReadDisplayExtension(BitReader& bits, SequenceHeader& out) {
    bits.Skip(14 + 14);  // DISP_HORIZ_SIZE, DISP_VERT_SIZE
    if (bits.ReadFlag()) {
        const uint32_t code = bits.Read(4);
        // ASPECT_HORIZ_SIZE and ASPECT_VERT_SIZE are sent less one (6.1.14.3.2, 6.1.14.3.3).
        out.sampleAspect =
            code == kExtendedAspectCode ? AspectRatio{bits.Read(8) + 1, bits.Read(8) + 1} : kSampleAspectRatios[code];
    }
    if (bits.ReadFlag()) out.frameRate = ReadFrameRate(bits);
    if (bits.ReadFlag()) bits.Skip(24);  // COLOR_PRIM, TRANSFER_CHAR, MATRIX_COEF
}

// 6.1, from POSTPROCFLAG on.
void ReadAdvancedFields(BitReader& bits, SequenceHeader& out) {
    out.postProcessing = bits.ReadFlag();
    // Sizes are sent as half the size less one: 959 gives 1920. The result is even and runs from 2
    // to 8192.
    out.width = 2 * bits.Read(12) + 2;
    out.height = 2 * bits.Read(12) + 2;
    out.pulldown = bits.ReadFlag();
    out.interlace = bits.ReadFlag();
    out.frameCounter = bits.ReadFlag();
    out.frameInterpolation = bits.ReadFlag();
    bits.Skip(1);
    out.progressiveSegmentedFrame = bits.ReadFlag();
    if (bits.ReadFlag()) ReadDisplayExtension(bits, out);
    if (!bits.ReadFlag()) return;

    out.leakyBuckets = bits.Read(5);
    bits.Skip(4 + 4);  // BIT_RATE_EXPONENT, BUFFER_SIZE_EXPONENT
    for (uint32_t bucket = 0; bucket < out.leakyBuckets; ++bucket) bits.Skip(16 + 16);  // HRD_RATE, HRD_BUFFER
}

// Only both values together mean that there are no hints; a bit rate hint of 31 beside another
// frame rate hint still counts.
bool HasNoHints(const SequenceHeader& header) {
    return header.frameRateHint == 0 && header.bitRateHint == kHighestBitRateHint;
}

}  // namespace

double SequenceHeader::HintedFrameRate() const {
    if (HasNoHints(*this)) return 0;
    // Steps of 4 from 2, so the highest hint, 7, gives 30.
    return 2 + 4 * frameRateHint;
}

uint32_t SequenceHeader::HintedKilobitRate() const {
    return HasNoHints(*this) ? 0 : 32 + 64 * bitRateHint;
}

Status ReadSequenceHeader(BitReader& bits, SequenceHeader& out) {
    out = {};
    out.profile = static_cast<Profile>(bits.Read(2));
    // Stops before the level, as the layout from here on depends on the profile.
    if (out.profile == Profile::Reserved) return Status::Unsupported;
    const bool advanced = out.profile == Profile::Advanced;
    out.level = bits.Read(advanced ? 3 : 2);
    if (advanced) bits.Skip(2);  // COLORDIFF_FORMAT
    out.frameRateHint = bits.Read(3);
    out.bitRateHint = bits.Read(5);
    if (advanced) {
        ReadAdvancedFields(bits, out);
    } else {
        ReadStructC(bits, out);
    }
    return bits.Overrun() ? Status::InvalidStream : Status::Ok;
}

// `length` is set only on success, and `fault` only on refusal and if it is not null. `out` may
// already be changed when a refusal comes from ReadSequenceHeader.
Status ReadRcvHeader(std::span<const uint8_t> data, SequenceHeader& out, size_t& length, std::string* fault) {
    constexpr uint32_t kUnknownFrameRate = 0xFFFFFFFF;
    constexpr size_t kStructCBytes = 4;
    const auto refuse = [&](Status status, const std::string& why) {
        if (fault != nullptr) *fault = why + " (SMPTE 421M Annex L).";
        return status;
    };

    ByteReader bytes(data);
    bytes.Skip(4);  // NUMFRAMES and the signature
    const uint32_t structCSize = bytes.ReadLe32();
    // Takes the size the file declares, so a longer STRUCT_C is stepped over whole although only
    // its first four bytes are used.
    const std::span<const uint8_t> structCBytes = bytes.ReadBytes(structCSize);
    // The height precedes the width here.
    const uint32_t height = bytes.ReadLe32();
    const uint32_t width = bytes.ReadLe32();
    const uint32_t structBSize = bytes.ReadLe32();
    ByteReader structB(bytes.ReadBytes(structBSize));
    if (bytes.Overrun()) {
        return refuse(Status::InvalidStream, "The RCV file header gives STRUCT_C " + std::to_string(structCSize) +
                                                 " bytes and STRUCT_B " + std::to_string(structBSize) +
                                                 ", which do not fit in it");
    }
    // Must come before the copy, which takes four bytes whatever the size.
    if (structCSize < kStructCBytes) {
        return refuse(Status::InvalidStream, "The RCV file header gives STRUCT_C " + std::to_string(structCSize) +
                                                 " bytes, too few for the sequence header's 4");
    }
    // Annex J: PROFILE 2 is the complex profile of WMV 9, which ffmpeg decodes with the tools of the main profile.
    std::array<uint8_t, kStructCBytes> structC{};
    std::copy_n(structCBytes.begin(), kStructCBytes, structC.begin());
    const auto profile = static_cast<Profile>(structC[0] >> 6);
    // Rewrites the top two bits from 2 to 1 and keeps the rest, as in 0x8A to 0x4A; otherwise
    // ReadSequenceHeader would return Unsupported. `profile` keeps the value from the file.
    if (profile == Profile::Reserved) structC[0] = static_cast<uint8_t>((structC[0] & 0x3F) | 0x40);
    if (profile == Profile::Advanced) {
        return refuse(Status::Unsupported,
                      "The RCV file header's STRUCT_C gives PROFILE 3, the advanced profile, which an RCV file does "
                      "not hold");
    }
    BitReader structCBits(structC);
    if (const Status status = ReadSequenceHeader(structCBits, out); status != Status::Ok) {
        return refuse(status, "The RCV file header's STRUCT_C cannot be read");
    }

    // Set only now because ReadSequenceHeader resets `out` first.
    out.width = width;
    out.height = height;
    structB.Skip(8);  // LEVEL, CBR, HRD_BUFFER, HRD_RATE
    const uint32_t frameRate = structB.ReadLe32();
    // An unknown rate leaves the member as the reset made it.
    if (frameRate != kUnknownFrameRate) out.frameRate = frameRate;
    // The outer reader has passed all of STRUCT_B by its declared size, however little of it was
    // read above.
    length = bytes.Position();
    return Status::Ok;
}

}  // namespace qre::vc1
