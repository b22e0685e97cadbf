// How an uncompressed picture lies in memory.
#pragma once

#include <array>
#include <span>

#include "codecs/media/stream_info.h"
#include "primitives/pixel_format.h"

namespace dazud::codecs {

/// The same format as the codec core and the primitives number it, where BGRA32 is BGR32; `None` or `Unknown` for a
/// format that the other side lacks.
primitives::PixelFormat colorFormatToCore(ColorFormat format);
ColorFormat colorFormatFromCore(primitives::PixelFormat format);

/// One plane of a picture. Where components are interleaved, a "pixel" is the group that shares its chroma.
struct PlaneInfo {
    uint8_t* data = nullptr;  ///< Null until the frame is attached.
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerSample = 0;
    int32_t samplesPerPixel = 0;
    int32_t bitsPerSample = 0;
    int32_t stride = 0;        ///< In bytes.
    int32_t size = 0;          ///< In bytes.
    int32_t subsamplingX = 0;  ///< The divisors of the frame's width and height.
    int32_t subsamplingY = 0;
};

/// The planes of a picture, laid over memory that it never owns. It may live on the stack.
class VideoFrame final : public ReferenceImp<> {
public:
    /// Lays the planes out and forgets any attached memory. `bitsPerSample` 0 means the format's own; `stride` 0 means
    /// the narrowest that the format allows, and any other applies to every plane. False, with the layout unchanged,
    /// for an unknown format, an empty picture, too small a stride, or a picture of 2 GiB or more.
    [[nodiscard]] bool init(int32_t width, int32_t height, ColorFormat colorFormat, int32_t bitsPerSample = 0,
                            int32_t stride = 0);
    [[nodiscard]] bool init(const VideoStreamInfo* info);

    /// Puts the planes one after another at `data`. False without a layout, or when `size` is too small.
    [[nodiscard]] bool attach(uint8_t* data, int64_t size);
    uint8_t* data() const { return data_; }
    int64_t dataSize() const { return dataSize_; }

    ColorFormat colorFormat() const { return colorFormat_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t planeCount() const { return planeCount_; }
    /// Null when there is no such plane.
    const PlaneInfo* plane(int32_t index) const {
        return index >= 0 && index < planeCount_ ? &planes_[index] : nullptr;
    }
    std::span<const PlaneInfo> planes() const { return std::span(planes_).first(planeCount_); }
    /// The sum of the planes' sizes.
    int32_t sizeInBytes() const;

private:
    using Planes = std::array<PlaneInfo, primitives::kMaxPlanes>;

    void detach();

    Planes planes_{};
    int32_t planeCount_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    ColorFormat colorFormat_ = ColorFormat::Unknown;
    uint8_t* data_ = nullptr;
    int64_t dataSize_ = 0;
};

inline RefPtr<VideoFrame> createVideoFrame() {
    return makeRef<VideoFrame>();
}

}  // namespace dazud::codecs
