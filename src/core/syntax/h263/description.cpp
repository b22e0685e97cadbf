/*
 * Reads an H.263 picture header bit by bit into a stream description. A plain PTYPE gives the size
 * from a table, while the extended source format leads into PLUSPTYPE, whose optional part may
 * carry a custom size, pixel shape and clock further on. All of it lands in a working copy that
 * replaces the caller's description only at the end.
 */
#include "core/syntax/h263/description.h"

#include "bitstream/bit_reader.h"
#include "core/syntax/common/aspect_ratio.h"
#include "core/syntax/h263/source_format.h"

namespace qre {
namespace {

using namespace h263;

constexpr size_t kMinHeaderBytes = 14;
constexpr uint32_t kLastPictureTypeCode = 5;

void SetStandardSize(uint32_t sourceFormat, VideoStreamInfo& info) {
    info.width = kSourceFormatSizes[sourceFormat].width;
    info.height = kSourceFormatSizes[sourceFormat].height;
}

// H.263 5.1.5 and 5.1.6: CPFMT and EPAR.
bool ReadCustomFormat(BitReader& bits, VideoStreamInfo& info) {
    const uint32_t aspectCode = bits.Read(4);
    // Width is coded less one but height is not: 87 gives 352 pixels here, and 72 gives 288 lines
    // below.
    info.width = (bits.Read(9) + 1) * 4;
    if (!bits.ReadFlag()) return false;
    info.height = bits.Read(9) * 4;
    if (info.height <= 4 || info.height > kLargestCustomHeight) return false;

    AspectRatio aspect;
    // The braces fix the order of the two reads, horizontal term first; as plain function
    // arguments they could run in either order.
    if (aspectCode == kExtendedAspectCode) aspect = {bits.Read(8), bits.Read(8)};
    if (aspectCode <= kLastH263AspectCode) aspect = kSampleAspectRatios[aspectCode];
    info.aspectRatioX = aspect.x;
    info.aspectRatioY = aspect.y;
    return aspect.x != 0 && aspect.y != 0;
}

// H.263 5.1.7: CPCFC.
bool ReadCustomClock(BitReader& bits, VideoStreamInfo& info) {
    const uint32_t conversionFactor = bits.ReadFlag() ? 1001 : 1000;
    const uint32_t divisor = bits.Read(7);
    if (divisor == 0) return false;
    // A divisor of 60 with the factor 1001 gives 29.97 pictures a second.
    info.frameRate = 1800000.0 / (divisor * conversionFactor);
    return true;
}

// H.263 5.1.4.
bool ReadPlusType(BitReader& bits, VideoStreamInfo& info) {
    const bool hasOptionalPart = bits.Read(3) == 1;
    uint32_t sourceFormat = 0;
    bool customClock = false;
    if (hasOptionalPart) {
        sourceFormat = bits.Read(3);
        // Format 7 would announce PLUSPTYPE again from inside itself, so it is refused along with
        // 0. The custom format 6 is allowed only here.
        if (sourceFormat == 0 || sourceFormat == kExtendedSourceFormat) return false;
        customClock = bits.ReadFlag();
        bits.Skip(10);  // the optional modes
        if (bits.Read(4) != 0b1000) return false;
    }
    if (bits.Read(3) > kLastPictureTypeCode) return false;
    bits.Skip(3);  // RPR, RRU, RTYPE
    if (bits.Read(3) != 0b001) return false;
    if (bits.ReadFlag()) bits.Skip(2);  // CPM, PSBI
    // Without the optional part, the size stays as the caller passed it in, and the pixel shape
    // and rate stay at the defaults set before this call.
    if (!hasOptionalPart) return true;

    if (sourceFormat != kCustomSourceFormat) {
        SetStandardSize(sourceFormat, info);
    } else if (!ReadCustomFormat(bits, info)) {
        return false;
    }
    // The custom clock follows the custom format in the stream, so it can be read only after that
    // branch is done.
    return !customClock || ReadCustomClock(bits, info);
}

}  // namespace

Status ParseH263PictureHeader(std::span<const uint8_t> data, VideoStreamInfo& info) {
    if (data.size() < kMinHeaderBytes) return Status::NotEnoughData;
    BitReader bits(data);
    bits.Skip(22 + 8);  // PSC, TR
    if (bits.Read(2) != 0b10) return Status::InvalidStream;
    bits.Skip(3);  // split screen, document camera, freeze release
    const uint32_t sourceFormat = bits.Read(3);
    if (sourceFormat == 0 || sourceFormat == kCustomSourceFormat) return Status::InvalidStream;

    // Starting from a copy of the old description keeps its size for a picture that states none,
    // and leaves the original untouched on each early return below.
    VideoStreamInfo parsed = info;
    parsed.streamType = VideoStreamType::H263;
    parsed.colorFormat = ColorFormat::YUV420;  // 3.1: 4:2:0 alone.
    parsed.aspectRatioX = 12;
    parsed.aspectRatioY = 11;
    parsed.frameRate = 30000.0 / 1001;
    if (sourceFormat != kExtendedSourceFormat) {
        SetStandardSize(sourceFormat, parsed);
    } else if (!ReadPlusType(bits, parsed)) {
        return Status::Failed;
    }
    // A header with every optional field runs to 118 bits, six more than the 14 bytes checked at
    // the top, so the end can still be passed.
    if (bits.Overrun()) return Status::NotEnoughData;
    info = parsed;
    return Status::Ok;
}

}  // namespace qre
