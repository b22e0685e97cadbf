/*
 * Checks the geometry of a picture, rewrites its planes as NV12 for a device, and converts times
 * between seconds and ticks. `copyToNv12` does no checks of its own: it relies on the even size
 * and sufficient stride that `FrameLayout::of` enforces.
 */
#include "hardware/frame.h"

#include <algorithm>

namespace dazud::codecs {

FrameLayout FrameLayout::of(const VideoStreamInfo& info) {
    const int64_t width = info.frameWidth();
    const int64_t height = info.frameHeight();
    const int64_t stride = info.stride() > 0 ? info.stride() : width;
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        throw DeviceError(CodecError::InvalidParameter, "Frame width and height must be positive and even");
    }
    if (stride < width) throw DeviceError(CodecError::InvalidParameter, "Stride is less than the frame width");
    // Keeps `size()` within `int32_t`: the limit is 1431655764, and one and a half times that is
    // 2147483646.
    if (stride * height > INT32_MAX / 3 * 2) throw DeviceError(CodecError::InvalidParameter, "Frame is too large");
    return {info.colorFormat(), static_cast<size_t>(width), static_cast<size_t>(height), static_cast<size_t>(stride)};
}

void FrameLayout::copyToNv12(const uint8_t* source, uint8_t* luma, uint8_t* chroma, size_t pitch) const {
    const auto copyRows = [&](const uint8_t* from, uint8_t* to, size_t rows) {
        for (size_t row = 0; row < rows; ++row) std::copy_n(from + row * stride, width, to + row * pitch);
    };
    copyRows(source, luma, height);

    const uint8_t* cb = source + stride * height;
    if (format == ColorFormat::NV12) return copyRows(cb, chroma, height / 2);

    // A planar chroma plane has half the stride and half the rows: 518400 bytes for a stride of
    // 1920 and 1080 rows. YV12 stores Cr first, so the swap lets one loop write Cb before Cr for
    // both formats.
    const uint8_t* cr = cb + stride * height / 4;
    if (format == ColorFormat::YV12) std::swap(cb, cr);
    const size_t pairs = width / 2;
    for (size_t row = 0; row < height / 2; ++row, cb += stride / 2, cr += stride / 2, chroma += pitch) {
        for (size_t x = 0; x < pairs; ++x) {
            chroma[2 * x] = cb[x];
            chroma[2 * x + 1] = cr[x];
        }
    }
}

uint64_t toTimeStamp(double seconds, double ticksPerSecond) {
    const double ticks = seconds * ticksPerSecond;
    // The range is tested before the cast, which is undefined for values that do not fit. NaN
    // fails both comparisons and so gives `kNoTimeStamp`, as a negative time does.
    return ticks >= 0 && ticks < 0x1p63 ? static_cast<uint64_t>(ticks) : gpu::kNoTimeStamp;
}

double fromTimeStamp(uint64_t stamp, double ticksPerSecond) {
    return stamp == gpu::kNoTimeStamp ? kNoTime : static_cast<double>(stamp) / ticksPerSecond;
}

}  // namespace dazud::codecs
