/*
 * Reads the size, sample layout, range and pixel shape of pictures out of the coded bytes
 * themselves. FindCodedSize picks a reader by track type; each reader finds its codec's header,
 * has the codec's syntax code parse it and passes the numbers through Checked, so a size that
 * comes back is positive and bounded. JpegColorFormat and Vp8KeyFrameSize stand apart and parse a
 * single image or frame by hand. The aspect functions share ReducedAspect and treat 0:0 as
 * unknown. Nothing is kept between calls.
 */
#include "core/containers/base/coded_size.h"

#include <algorithm>
#include <array>
#include <climits>
#include <numeric>
#include <string_view>
#include <tuple>

#include "bitstream/bit_reader.h"
#include "bitstream/start_code.h"
#include "core/syntax/h263/description.h"
#include "core/syntax/h264/nal_unit.h"
#include "core/syntax/h264/pps.h"
#include "core/syntax/h264/slice_header.h"
#include "core/syntax/h264/sps.h"
#include "core/syntax/mpeg2video/description.h"
#include "core/syntax/mpeg2video/headers.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre {
namespace {

constexpr int kLargestSide = 65535;

// A bad side refuses the whole result, but a pixel aspect with one zero term, such as 12:0, is
// only reset to unknown and the size is kept.
std::optional<CodedSize> Checked(int width, int height, ColorFormat format = ColorFormat::YUV420,
                                 bool fullRange = false, AspectRatio pixelAspect = {}) {
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
    if (pixelAspect.x == 0 || pixelAspect.y == 0) pixelAspect = {};
    return CodedSize{width, height, format, fullRange, pixelAspect};
}

// H.264 E.2.1: sar_width and sar_height, 0:0 where aspect_ratio_idc leaves them unspecified.
AspectRatio H264PixelAspect(const h264::H264SeqParamSet& sps) {
    return {static_cast<uint32_t>(sps.vui.sar_width), static_cast<uint32_t>(sps.vui.sar_height)};
}

// H.264 7.4.2.1.1, Table 6-1: by chroma_format_idc.
ColorFormat H264Format(const h264::H264SeqParamSet& sps) {
    constexpr std::array kFormats = {ColorFormat::GRAY, ColorFormat::YUV420, ColorFormat::YUV422, ColorFormat::YUV444};
    // The value indexes the table directly, so it has to lie in 0 to 3; 2 gives YUV422.
    return kFormats[static_cast<size_t>(sps.chroma_format_idc)];
}

// ISO/IEC 14496-2, 6.2.3: the first rectangular video object layer, with its visual object where one comes first.
std::optional<CodedSize> Mpeg4LayerSize(std::span<const uint8_t> bytes) {
    const auto layerBytes = AfterStartCodeIf(bytes, mpeg4::IsLayerStartCode);
    if (!layerBytes) return std::nullopt;
    mpeg4::VisualObject object;
    // This prefix ends with the layer's own start code, so a visual object that comes after the
    // layer is not taken for its own. Without one, `object` keeps its defaults; one that is there
    // but cannot be read refuses the size, since the layer is parsed with it.
    const auto beforeLayer = bytes.first(bytes.size() - layerBytes->size());
    if (const auto objectBytes = AfterStartCode(beforeLayer, mpeg4::kVisualObjectStartCode)) {
        BitReader bits(*objectBytes);
        if (Failed(mpeg4::ReadVisualObject(bits, object))) return std::nullopt;
    }
    BitReader bits(*layerBytes);
    mpeg4::VideoObjectLayer layer;
    if (Failed(mpeg4::ReadVideoObjectLayer(bits, object, layer)) || !layer.rectangular) return std::nullopt;
    return Checked(static_cast<int>(layer.width), static_cast<int>(layer.height), ColorFormat::YUV420, object.fullRange,
                   layer.pixelAspect);
}

// The first sequence parameter set; where a slice follows, the one with which its header reads whole, as a damaged
// SPS that still parses misreads the headers of its slices.
std::optional<CodedSize> H264SequenceSize(std::span<const uint8_t> bytes) {
    h264::ParameterSets sets;
    std::optional<CodedSize> first;
    while (const auto unit = h264::TakeAnnexBUnit(bytes)) {
        if (unit->Type() == h264::NalType::Sps) {
            const auto sps = sets.AddSps(*unit);
            // A first set that does not parse is stored as an empty CodedSize, whose width of 0
            // keeps `first` occupied, so a later set cannot take its place. A slice further on can
            // still decide the size.
            if (!first)
                first = sps ? Checked(sps->Width(), sps->Height(), H264Format(*sps), sps->vui.video_full_range_flag,
                                      H264PixelAspect(*sps))
                            : CodedSize{};
        } else if (unit->Type() == h264::NalType::Pps) {
            std::ignore = sets.AddPps(*unit);
        } else if (unit->IsSlice()) {
            // The first slice ends the walk either way. The lookups below dereference the slice
            // header, its PPS and its SPS without a test of their own, so they depend on this
            // check having passed.
            if (!h264::ReadsWholeWithoutRepair(*unit, sets)) return std::nullopt;
            const auto slice = h264::ParseSliceHeaderStart(*unit, sets);
            const auto& sps = *sets.Sps(sets.Pps(slice->pic_parameter_set_id)->seq_parameter_set_id);
            // This is the set that the slice refers to through its PPS, which need not be the one
            // in `first`.
            return Checked(sps.Width(), sps.Height(), H264Format(sps), sps.vui.video_full_range_flag,
                           H264PixelAspect(sps));
        }
    }
    // No slice was met. The width test turns the empty mark of an unreadable first set into no
    // result.
    return first && first->width > 0 ? first : std::nullopt;
}

std::optional<CodedSize> H263PictureSize(std::span<const uint8_t> bytes) {
    VideoStreamInfo info;
    if (ParseH263PictureHeader(bytes, info) != Status::Ok) return std::nullopt;
    const AspectRatio pixelAspect{static_cast<uint32_t>(info.aspectRatioX), static_cast<uint32_t>(info.aspectRatioY)};
    return Checked(info.width, info.height, ColorFormat::YUV420, false, pixelAspect);
}

std::optional<CodedSize> Mpeg2SequenceSize(std::span<const uint8_t> bytes) {
    const auto payload = AfterStartCode(bytes, mpeg2::kSequenceHeaderCode);
    VideoStreamInfo info;
    // The parser is given the header with its start code, so the span reaches back four bytes
    // before the payload: for a payload of 100 bytes, the last 104. The pixel aspect is left out
    // of the result and stays 0:0.
    if (!payload || Failed(ParseMpeg2SequenceHeader(bytes.last(payload->size() + 4), info))) return std::nullopt;
    return Checked(info.width, info.height, info.colorFormat);
}

}  // namespace

std::optional<CodedSize> FindCodedSize(TrackType type, std::span<const uint8_t> bytes) {
    switch (type) {
        case TrackType::Mpeg4Video: return Mpeg4LayerSize(bytes);
        case TrackType::H264: return H264SequenceSize(bytes);
        case TrackType::H263: return H263PictureSize(bytes);
        case TrackType::Mpeg1Video:
        case TrackType::Mpeg2Video: return Mpeg2SequenceSize(bytes);
        default: return std::nullopt;
    }
}

namespace {

// T.81, B.2.2: the sampling factors of three components, and whether they are YCbCr, as a decoder of JFIF (which
// implies YCbCr) or Adobe's APP14 marker (transform 0: RGB) tells, else by the components' identifiers ('R', 'G', 'B').
struct JpegFrame {
    // The count as coded, which may be above 3; the arrays hold the first three components at
    // most.
    int components = 0;
    std::array<int, 3> horizontal{};
    std::array<int, 3> vertical{};
    std::array<int, 3> ids{};
};

// `adobeTransform` is -1 where no Adobe marker was seen. JFIF decides first, then the Adobe
// transform, and the identifiers count only when both are absent.
ColorFormat FormatOfFrame(const JpegFrame& frame, bool jfif, int adobeTransform) {
    if (frame.components == 1) return ColorFormat::GRAY;
    if (frame.components != 3) return ColorFormat::BGR24;
    const bool rgbIds = frame.ids == std::array{'R' + 0, 'G' + 0, 'B' + 0};
    const bool ycbcr = jfif || adobeTransform > 0 || (adobeTransform < 0 && !rgbIds);
    if (!ycbcr) return ColorFormat::BGR24;
    const auto& h = frame.horizontal;
    const auto& v = frame.vertical;
    const bool same = h[1] == h[0] && h[2] == h[0] && v[1] == v[0] && v[2] == v[0];
    // Only the ratio between components matters, so 1x1 three times and 2x2 three times are both
    // unsubsampled. Equal factors with a vertical one above 2 fail the next test and end as BGR24.
    if (same && v[0] <= 2) return ColorFormat::YUV444;
    if (h[0] != 2 || h[1] != 1 || h[2] != 1 || v[0] > 2 || v[1] > v[0] || v[2] != v[1]) return ColorFormat::BGR24;
    // With horizontal factors 2, 1, 1, vertical factors 2, 1, 1 give YUV420, while 1, 1, 1 and 2,
    // 2, 2 give YUV422.
    return v[1] == v[0] ? ColorFormat::YUV422 : ColorFormat::YUV420;
}

}  // namespace

ColorFormat JpegColorFormat(std::span<const uint8_t> image) {
    constexpr uint8_t kStartOfImage = 0xD8, kStartOfScan = 0xDA, kApp0 = 0xE0, kApp14 = 0xEE;
    if (image.size() < 4 || image[0] != 0xFF || image[1] != kStartOfImage) return ColorFormat::None;
    bool jfif = false;
    int adobeTransform = -1;
    size_t at = 2;
    // Each round needs a marker and its length, four bytes. The walk stops at the first frame
    // header, so JFIF and Adobe segments have an effect only when they come before it.
    while (at + 4 <= image.size()) {
        if (image[at] != 0xFF) return ColorFormat::None;
        const uint8_t marker = image[at + 1];
        if (marker == 0xFF) {  // B.1.1.2: fill bytes
            ++at;
            continue;
        }
        const size_t length = size_t{image[at + 2]} << 8 | image[at + 3];
        // The length counts its own two bytes, so a value below 2 would make the subtraction in
        // the next line wrap around.
        if (marker == kStartOfScan || length < 2 || at + 2 + length > image.size()) return ColorFormat::None;
        const auto segment = image.subspan(at + 4, length - 2);
        const auto begins = [&](std::string_view tag) {
            return segment.size() >= tag.size() && std::equal(tag.begin(), tag.end(), segment.begin());
        };
        // The explicit length of 5 keeps the closing zero byte in the comparison; a view made from
        // the bare literal would end before it.
        if (marker == kApp0 && begins(std::string_view("JFIF\0", 5))) jfif = true;
        if (marker == kApp14 && begins("Adobe") && segment.size() >= 12) adobeTransform = segment[11];
        // Table B.1: SOF0 to SOF15, less DHT (C4), JPG (C8) and DAC (CC).
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            if (segment.size() < 6) return ColorFormat::None;
            JpegFrame frame{.components = segment[5]};
            // Six fixed bytes, then three for each component: three components need a segment of
            // at least 15 bytes.
            if (segment.size() < 6 + 3 * size_t{segment[5]}) return ColorFormat::None;
            for (int i = 0; i < std::min(frame.components, 3); ++i) {
                frame.ids[i] = segment[6 + 3 * i];
                // One byte holds both factors: 0x21 is 2 horizontally and 1 vertically.
                frame.horizontal[i] = segment[7 + 3 * i] >> 4;
                frame.vertical[i] = segment[7 + 3 * i] & 15;
            }
            return FormatOfFrame(frame, jfif, adobeTransform);
        }
        // The two marker bytes are not part of the length and are added here.
        at += 2 + length;
    }
    return ColorFormat::None;
}

// Has to name the same types as the switch in `FindCodedSize`; a codec added to one belongs in the
// other.
bool CodesSize(TrackType type) {
    return type == TrackType::Mpeg4Video || type == TrackType::H264 || type == TrackType::H263 ||
           type == TrackType::Mpeg1Video || type == TrackType::Mpeg2Video;
}

AspectRatio ReducedAspect(uint64_t x, uint64_t y) {
    if (x == 0 || y == 0) return {};
    const uint64_t divisor = std::gcd(x, y);
    x /= divisor;
    y /= divisor;
    // Tested after the division, so large products that reduce to small terms still pass.
    if (x > INT_MAX || y > INT_MAX) return {};
    return {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
}

// The pixel is displayWidth/width to displayHeight/height, multiplied out to stay in integers. 720
// by 576 shown at 1024 by 576 gives 589824:414720, which reduces to 64:45. The products are formed
// in 64 bits, and a zero display side is caught by ReducedAspect.
AspectRatio PixelAspectOfDisplay(int width, int height, uint32_t displayWidth, uint32_t displayHeight) {
    if (width <= 0 || height <= 0) return {};
    return ReducedAspect(uint64_t{static_cast<uint32_t>(height)} * displayWidth,
                         uint64_t{static_cast<uint32_t>(width)} * displayHeight);
}

// For MPEG-1/2 the picture's size must already be in `video`, as the display aspect is worked out
// from it: a 64:45 pixel at 720 by 576 becomes 46080:25920, that is 16:9. Every early return
// leaves the aspect that `video` had.
void SetPixelAspect(TrackType type, AspectRatio pixel, VideoStreamInfo& video) {
    if (pixel.x == 0 || pixel.y == 0) return;
    const bool ofDisplay = type == TrackType::Mpeg1Video || type == TrackType::Mpeg2Video;
    if (ofDisplay) {
        if (video.width <= 0 || video.height <= 0) return;
        pixel = ReducedAspect(uint64_t{pixel.x} * static_cast<uint32_t>(video.width),
                              uint64_t{pixel.y} * static_cast<uint32_t>(video.height));
        if (pixel.x == 0) return;
    }
    video.aspectRatioX = static_cast<int>(pixel.x);
    video.aspectRatioY = static_cast<int>(pixel.y);
}

std::optional<CodedSize> Vp8KeyFrameSize(std::span<const uint8_t> frame) {
    constexpr size_t kKeyFrameHeaderSize = 10;
    constexpr uint8_t kStartCode[] = {0x9D, 0x01, 0x2A};
    if (frame.size() < kKeyFrameHeaderSize || (frame[0] & 1) != 0) return std::nullopt;  // frame_type 0: a key frame
    if (!std::equal(std::begin(kStartCode), std::end(kStartCode), frame.begin() + 3)) return std::nullopt;
    // 14 bits of size, then 2 of scaling, which the decoder applies after decoding.
    const int width = (frame[6] | frame[7] << 8) & 0x3FFF;
    // Little-endian, with the two scaling bits masked off: bytes 0x80 0x02 give 640. A side of 0
    // is refused by Checked.
    const int height = (frame[8] | frame[9] << 8) & 0x3FFF;
    return Checked(width, height);
}

}  // namespace qre
