/*
 * Turns parsed MPEG-1 and MPEG-2 headers into a `VideoStreamInfo`. The presence of a sequence
 * extension decides which of the two descriptions is used, and the checks come before the first
 * write to `info`, so a failure leaves it untouched. The sequence headers do not tell which field
 * comes first, so the picture coding extension can be parsed afterwards to replace the provisional
 * field order.
 */
#include "core/syntax/mpeg2video/description.h"

#include <algorithm>
#include <array>
#include <limits>

#include "bitstream/start_code.h"
#include "core/syntax/common/aspect_ratio.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg2video/tables.h"

namespace qre {
namespace {

using namespace mpeg2;

// ISO/IEC 13818-2, Table 6-3.
AspectRatio DisplayAspectRatio(const SequenceHeader& header) {
    switch (header.aspectRatioInformation) {
        case 2: return {4, 3};
        case 3: return {16, 9};
        case 4: return {221, 100};
        // The remaining codes name no display ratio here, so the size in the header stands in for
        // it.
        default: return {header.horizontalSize, header.verticalSize};
    }
}

ColorFormat ColorFormatOf(ChromaFormat format) {
    switch (format) {
        case ChromaFormat::Yuv420: return ColorFormat::YUV420;
        case ChromaFormat::Yuv422: return ColorFormat::YUV422;
        case ChromaFormat::Yuv444: return ColorFormat::YUV444;
        // Reached by the reserved value of the two-bit field, which the header reader lets
        // through.
        default: return ColorFormat::None;
    }
}

void DescribeMpeg2(const SequenceHeader& header, const SequenceExtension& extension, VideoStreamInfo& info) {
    const AspectRatio aspect = DisplayAspectRatio(header);
    info.streamType = VideoStreamType::Mpeg2;
    info.aspectRatioX = aspect.x;
    info.aspectRatioY = aspect.y;
    info.colorFormat = ColorFormatOf(extension.chromaFormat);
    // Top field first is only an assumption for interlaced sequences, until `FieldOrder` has seen
    // a picture.
    info.interlaceType = extension.progressiveSequence ? InterlaceType::Progressive : InterlaceType::TopFieldFirst;
    info.profile = extension.profile;
    info.level = extension.level;
}

void DescribeMpeg1(const SequenceHeader& header, VideoStreamInfo& info) {
    info.streamType = VideoStreamType::Mpeg1;
    info.aspectRatioX = header.horizontalSize;
    // The table starts at code 1, and the caller must have checked the range. The height is scaled
    // and its fraction cut off: 288 with an entry of 0.9157 gives 263.
    info.aspectRatioY =
        static_cast<uint32_t>(header.verticalSize * kPelAspectRatios[header.aspectRatioInformation - 1]);
    info.colorFormat = ColorFormat::YUV420;
    info.interlaceType = InterlaceType::Progressive;
    info.profile = 0;
    info.level = 0;
}

InterlaceType FieldOrder(const PictureCodingExtension& picture) {
    if (picture.progressiveFrame) return InterlaceType::Progressive;
    // A frame picture carries the order in a flag. A field picture is taken as the first of its
    // pair, so its own parity gives the order.
    const bool topFirst = picture.structure == PictureStructure::Frame
                              ? picture.topFieldFirst
                              : picture.structure == PictureStructure::TopField;
    return topFirst ? InterlaceType::TopFieldFirst : InterlaceType::BottomFieldFirst;
}

}  // namespace

Status ParseMpeg2SequenceHeader(std::span<const uint8_t> data, VideoStreamInfo& info) {
    Sequence sequence;
    if (const Status status = ReadSequence(data, sequence); status != Status::Ok) return status;
    const SequenceHeader& header = sequence.header;
    const double frameRate = FrameRateOf(header.frameRateCode);
    // `FrameRateOf` returns 0 for codes that it does not know, so those are refused here too.
    if (header.horizontalSize == 0 || header.verticalSize == 0 || frameRate == 0) return Status::InvalidStream;
    if (!HasValidMatrices(header)) return Status::InvalidStream;

    if (sequence.extension) {
        DescribeMpeg2(header, *sequence.extension, info);
    } else {
        const uint32_t aspectCode = header.aspectRatioInformation;
        // Needed only for MPEG-1, where the code becomes a table index; `DisplayAspectRatio` copes
        // with any code.
        if (aspectCode == 0 || aspectCode > kPelAspectRatios.size()) return Status::Failed;
        DescribeMpeg1(header, info);
    }
    // Without a display extension, the colour fields keep what the caller had in them.
    if (sequence.display) {
        info.colour.colourPrimaries = static_cast<int>(sequence.display->colourPrimaries);
        info.colour.transferCharacteristics = static_cast<int>(sequence.display->transferCharacteristics);
        info.colour.matrixCoefficients = static_cast<int>(sequence.display->matrixCoefficients);
    }
    info.width = static_cast<int>(sequence.Width());
    info.height = static_cast<int>(sequence.Height());
    // Limited before the cast, so a rate beyond the range of `int` becomes its maximum and not a
    // negative number.
    info.bitrate = static_cast<int>(std::min<uint64_t>(sequence.BitRate(), std::numeric_limits<int>::max()));
    info.frameRate = frameRate;
    return Status::Ok;
}

Status ParseMpeg2PictureCodingExtension(std::span<const uint8_t> data, VideoStreamInfo& info) {
    while (const auto payload = AfterStartCode(data, kExtensionStartCode)) {
        // Moves past the start code just found, so that `continue` goes on to the next extension
        // instead of finding this one again.
        data = *payload;
        BitReader bits(data);
        if (bits.Read(4) != kPictureCodingExtensionId) continue;
        PictureCodingExtension picture;
        const Status status = ReadPictureCodingExtension(bits, picture);
        // An extension that is cut short leaves the field order as it was, and its status ends the
        // search.
        if (status == Status::Ok) info.interlaceType = FieldOrder(picture);
        return status;
    }
    return Status::NotEnoughData;
}

}  // namespace qre
