/*
 * Decodes JPEG images into planes that the caller owns. ReadHeader starts an image and reports its
 * layout, and ReadImage must follow on the same session while the input still exists. SamplingOf
 * decides in both calls, so the layout reported is the one written: raw YCbCr planes, or packed
 * BGR for whatever it calls Other.
 */
#include "platform/image/jpeg_planes.h"

#include "platform/image/jpeg_session.h"

namespace platform::image {
namespace {

JpegSampling SamplingOf(const jpeg_decompress_struct& info) {
    if (info.jpeg_color_space != JCS_YCbCr || info.num_components != 3) return JpegSampling::Other;
    const jpeg_component_info* component = info.comp_info;
    const int lumaRows = component[0].v_samp_factor;
    const int chromaRows = component[1].v_samp_factor;
    const auto sameAs = [&](const jpeg_component_info& other) {
        return other.h_samp_factor == component[0].h_samp_factor && other.v_samp_factor == lumaRows;
    };
    // Equal factors mean full-size chroma, be they all 1x1 or all 2x2. More than 2 rows would not
    // fit the row table in ReadPlanes.
    if (sameAs(component[1]) && sameAs(component[2]) && lumaRows <= 2) return JpegSampling::Yuv444;
    const bool halfWidth =
        component[0].h_samp_factor == 2 && component[1].h_samp_factor == 1 && component[2].h_samp_factor == 1;
    if (!halfWidth || lumaRows > 2 || chromaRows > lumaRows || component[2].v_samp_factor != chromaRows) {
        return JpegSampling::Other;
    }
    // With luma 2x2, chroma 1x2 is 4:2:2 and chroma 1x1 is 4:2:0.
    return chromaRows == lumaRows ? JpegSampling::Yuv422 : JpegSampling::Yuv420;
}

void ReadPlanes(jpeg_decompress_struct& info, const std::array<JpegPlane, 3>& planes) {
    info.raw_data_out = TRUE;
    jpeg_start_decompress(&info);
    JSAMPROW rows[3][2 * DCTSIZE];
    JSAMPARRAY components[] = {rows[0], rows[1], rows[2]};
    // Each call delivers a whole stripe, even past the lower edge. In 4:2:0 stripe 1 fills luma
    // rows 16 to 31 and chroma rows 8 to 15; a height of 1080 takes 68 stripes and writes 1088
    // luma rows.
    for (ptrdiff_t stripe = 0; info.output_scanline < info.output_height; ++stripe) {
        for (int i = 0; i < 3; ++i) {
            const int count = info.comp_info[i].v_samp_factor * DCTSIZE;
            for (int y = 0; y < count; ++y) rows[i][y] = planes[i].origin + (stripe * count + y) * planes[i].stride;
        }
        jpeg_read_raw_data(&info, components, info.max_v_samp_factor * DCTSIZE);
    }
}

void ReadBgr(jpeg_decompress_struct& info, const JpegPlane& plane) {
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = plane.origin + info.output_scanline * plane.stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
}

}  // namespace

JpegPlaneDecoder::JpegPlaneDecoder() : session_(std::make_unique<JpegSession>()) {}

// Defined here because the header only declares JpegSession, and unique_ptr needs the complete
// type to delete it.
JpegPlaneDecoder::~JpegPlaneDecoder() = default;

std::optional<JpegLayout> JpegPlaneDecoder::ReadHeader(std::span<const uint8_t> bytes) {
    if (!session_->ReadHeader(bytes)) return std::nullopt;
    const auto& info = session_->Info();
    return JpegLayout{static_cast<int>(info.image_width), static_cast<int>(info.image_height), SamplingOf(info)};
}

std::optional<size_t> JpegPlaneDecoder::ReadImage(const std::array<JpegPlane, 3>& planes) {
    const auto read = [&](jpeg_decompress_struct& info) {
        if (SamplingOf(info) == JpegSampling::Other) return ReadBgr(info, planes[0]);
        ReadPlanes(info, planes);
    };
    if (!session_->Try(read) || session_->Damaged()) return std::nullopt;
    // The source is one block of memory, so what is left in its buffer is all that has not been
    // read.
    return session_->Info().src->bytes_in_buffer;
}

bool JpegPlaneDecoder::Truncated() const {
    return session_->Truncated();
}

std::string JpegPlaneDecoder::Fault() const {
    return session_->Fault();
}

}  // namespace platform::image
