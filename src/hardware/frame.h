// The pictures that the hardware encoders take, and their way into a device.
#pragma once

#include "codecs/media/media_sample.h"
#include "codecs/media/stream_info.h"
#include "hardware/device_error.h"
#include "platform/gpu/services.h"

namespace dazud::codecs {

/// Where the samples of an NV12, YV12 or YUV420 picture lie. The rows of a planar chroma plane have half the stride.
struct FrameLayout {
    ColorFormat format = ColorFormat::YUV420;
    size_t width = 0;
    size_t height = 0;
    size_t stride = 0;

    /// Throws for a size that is not positive and even or that no buffer holds, and for a stride below the width.
    static FrameLayout of(const VideoStreamInfo& info);

    int32_t size() const { return static_cast<int32_t>(stride * height * 3 / 2); }
    /// The size without padding.
    int32_t packedSize() const { return static_cast<int32_t>(width * height * 3 / 2); }

    /// Copies the picture at `source`, `size` bytes, into two planes with rows `pitch` apart.
    void copyToNv12(const uint8_t* source, uint8_t* luma, uint8_t* chroma, size_t pitch) const;
    /// The same, with the chroma rows straight after the luma rows.
    void copyToNv12(const uint8_t* source, gpu::Mapping target) const {
        copyToNv12(source, target.data, target.data + target.pitch * height, target.pitch);
    }
};

/// Between seconds and a device's clock; `kNoTime` and `gpu::kNoTimeStamp` stand for each other.
uint64_t toTimeStamp(double seconds, double ticksPerSecond);
double fromTimeStamp(uint64_t stamp, double ticksPerSecond);

/// The clock of NVENC and Media Foundation.
inline constexpr double kHundredNanosecondTicks = 1e7;

template <class Integer>
constexpr Integer roundUpTo(Integer value, std::type_identity_t<Integer> multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace dazud::codecs
