/*
 * Works out how the planes of an uncompressed picture share one block of memory. init turns a
 * format and a size into plane records without touching memory, and attach then gives each plane
 * its address, so a layout must exist first. Every init drops the attached memory, even one that
 * fails, while the layout changes only on success. Sizes are computed in 64 bits and checked
 * before they are stored in 32.
 */
#include "codecs/media/video_frame.h"

#include <algorithm>

namespace dazud::codecs {
namespace {

using primitives::PixelFormat;

/// What the length of a row must be a multiple of, in a plane whose elements take `elementBytes`.
int64_t rowAlignment(ColorFormat format, int32_t planeIndex, int64_t elementBytes) {
    // init rounds each row up to this: five 8-bit BGR24 pixels take 15 bytes, padded to 16, and a
    // YV12 luma row of 5 bytes is padded to 6.
    switch (format) {
        case ColorFormat::YV12: return planeIndex == 0 ? 2 * elementBytes : elementBytes;
        case ColorFormat::NV12: return std::max<int64_t>(elementBytes, 2);
        case ColorFormat::BGR24: return std::max<int64_t>(elementBytes, 4);
        default: return elementBytes;
    }
}

}  // namespace

// Both enumerations list the formats in the same order, but the core's has one more after YUV444.
PixelFormat colorFormatToCore(ColorFormat format) {
    const auto number = static_cast<int32_t>(format);
    // The offset of one ends at YUV444: the core's extra entry brings the two numberings level
    // from Y411 on.
    if (format >= ColorFormat::YV12 && format <= ColorFormat::YUV444) return PixelFormat{number - 1};
    if (format >= ColorFormat::Y411 && format <= ColorFormat::YVU9) return PixelFormat{number};
    return format == ColorFormat::BGRA32 ? PixelFormat::BGR32 : PixelFormat::None;
}

ColorFormat colorFormatFromCore(PixelFormat format) {
    const auto number = static_cast<int32_t>(format);
    if (format >= PixelFormat::YV12 && format <= PixelFormat::YUV444) return ColorFormat{number + 1};
    if (format >= PixelFormat::Y411 && format <= PixelFormat::YVU9) return ColorFormat{number};
    return ColorFormat::Unknown;
}

bool VideoFrame::init(int32_t width, int32_t height, ColorFormat colorFormat, int32_t bitsPerSample, int32_t stride) {
    detach();
    const primitives::PixelLayout* layout = primitives::FindPixelLayout(colorFormatToCore(colorFormat));
    if (!layout || width <= 0 || height <= 0) return false;
    if (bitsPerSample == 0) bitsPerSample = layout->bitDepth;
    if (bitsPerSample < 8) return false;

    // Rounds up to whole bytes: 10 bits give 9 / 8 + 1 = 2 bytes, and 8 bits give 1.
    const int32_t bytesPerSample = (bitsPerSample - 1) / 8 + 1;
    Planes planes{};
    int64_t totalSize = 0;
    for (int32_t i = 0; i < layout->planeCount; ++i) {
        const primitives::PlaneLayout& shape = layout->planes[i];
        const int64_t elementBytes = int64_t{shape.components} * bytesPerSample;
        const int64_t rowBytes = shape.Columns(width) * elementBytes;
        const int64_t alignment = rowAlignment(colorFormat, i, elementBytes);
        const int64_t planeStride = stride != 0 ? stride : (rowBytes + alignment - 1) / alignment * alignment;
        // A caller's stride is not rounded, but it must hold a full row, which also rules out
        // negative values. The upper bound keeps the 64-bit product below from overflowing.
        if (planeStride < rowBytes || planeStride > INT32_MAX) return false;

        const int64_t size = planeStride * shape.Rows(height);
        totalSize += size;
        if (totalSize > INT32_MAX) return false;
        planes[i] = {
            .width = shape.Columns(width),
            .height = shape.Rows(height),
            .bytesPerSample = bytesPerSample,
            .samplesPerPixel = shape.components,
            .bitsPerSample = bitsPerSample,
            .stride = static_cast<int32_t>(planeStride),
            .size = static_cast<int32_t>(size),
            .subsamplingX = shape.widthDivisor,
            .subsamplingY = shape.heightDivisor,
        };
    }
    planes_ = planes;
    planeCount_ = layout->planeCount;
    width_ = width;
    height_ = height;
    colorFormat_ = colorFormat;
    return true;
}

bool VideoFrame::init(const VideoStreamInfo* info) {
    // A null info never reaches the other init, so the memory is dropped here too.
    detach();
    return info && init(info->frameWidth(), info->frameHeight(), info->colorFormat(), 0, info->stride());
}

bool VideoFrame::attach(uint8_t* data, int64_t size) {
    // Without a layout sizeInBytes() is 0, which a size of 0 would satisfy, hence the separate
    // test of planeCount_.
    if (!data || planeCount_ == 0 || size < sizeInBytes()) return false;
    data_ = data;
    dataSize_ = size;
    // With the default stride, an 8-bit YV12 picture of 4 by 4 has planes of 16, 4 and 4 bytes, at
    // offsets 0, 16 and 20.
    for (PlaneInfo& plane : std::span(planes_).first(planeCount_)) {
        plane.data = data;
        data += plane.size;
    }
    return true;
}

int32_t VideoFrame::sizeInBytes() const {
    int32_t total = 0;
    for (const PlaneInfo& plane : planes()) total += plane.size;
    return total;
}

void VideoFrame::detach() {
    data_ = nullptr;
    dataSize_ = 0;
    for (PlaneInfo& plane : planes_) plane.data = nullptr;
}

}  // namespace dazud::codecs
