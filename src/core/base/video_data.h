// An uncompressed picture in the codec core: media data with a table of planes.
#pragma once

#include <array>

#include "core/base/media_data.h"
#include "core/base/stream_info.h"

namespace qre {

enum class PictureStructure : uint32_t {
    TopField = 1,
    BottomField = 2,
    Frame = 3,
    TopFieldFirst = 7,
    BottomFieldFirst = 11,
};

struct PlaneInfo {
    uint8_t* pointer = nullptr;
    int width = 0;  ///< Elements of `components` samples each.
    int height = 0;
    int sampleSize = 1;  ///< Bytes.
    int components = 1;
    int bitDepth = 8;
    ptrdiff_t pitch = 0;  ///< Bytes from one row to the next.
    int widthDivisor = 1;
    int heightDivisor = 1;
    int rangeCoefficient = -1;  ///< VC-1's RANGE_MAPY or RANGE_MAPUV under `YUV420_RANGEMAP`; -1 for none.

    size_t RowBytes() const { return static_cast<size_t>(width) * components * sampleSize; }
    size_t Size() const { return static_cast<size_t>(pitch) * height; }
    uint8_t* Row(int y) const { return pointer + y * pitch; }
};

/// A picture's edges in pixels. A `right` or `bottom` of 0 stands for its width or height.
struct CropRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const CropRect&) const = default;
};

/// `Init` gives it a layout; `AllocImage`, `SetBufferPointer`, `SetSurface` or `SetPlane` then bind it to memory. A
/// copy describes the same pixels without owning them.
class VideoData : public MediaData {
public:
    /// Lays out planes for `format`; a `bitDepth` of 0 means the format's own. `InvalidStream` if that is impossible.
    Status Init(int width, int height, ColorFormat format, int bitDepth = 0);
    /// Forgets the layout and lets go of the memory.
    void Close() override;

    /// Binds the planes, one after the other, to memory of the picture's own.
    Status AllocImage();
    /// Binds them to the caller's buffer; `NoBufferSpace` if that is too small.
    Status SetBufferPointer(uint8_t* buffer, size_t size) override;
    /// Binds them to a surface whose first plane has `pitch` (0: as laid out); the others' pitches follow from it.
    Status SetSurface(uint8_t* surface, ptrdiff_t pitch = 0);
    /// Binds one plane.
    void SetPlane(int index, uint8_t* pointer, ptrdiff_t pitch);
    /// Unbinds the planes, keeping their layout.
    void ReleaseImage();
    void Copy(const VideoData& source) { *this = source; }

    /// The bytes of one whole picture.
    size_t GetMappingSize() const;
    /// The first plane's pitch with which the planes fill `bufferSize` bytes.
    size_t CalcPitch(size_t bufferSize) const;
    /// Narrows the description to `rect` without moving pixels; `InvalidParameter` unless it lies inside the picture.
    Status Crop(const CropRect& rect);

    /// The alignment of the first plane and of pitches in later layouts: the lowest set bit of `value`, if that is
    /// below 65536. Fails unless `value` is a power of two.
    Status SetAlignment(uint32_t value);
    Status SetPlaneBitDepth(int bits, int index);
    Status SetPlaneSampleSize(int bytes, int index);

    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    ColorFormat GetColorFormat() const { return colorFormat_; }
    int GetPlaneCount() const { return planeCount_; }
    std::span<const PlaneInfo> Planes() const { return std::span(planes_).first(planeCount_); }
    std::span<PlaneInfo> Planes() { return std::span(planes_).first(planeCount_); }

    PictureStructure pictureStructure = PictureStructure::Frame;
    int aspectRatioX = 1;  ///< Of a pixel.
    int aspectRatioY = 1;

private:
    void PlacePlanes(uint8_t* start);

    std::array<PlaneInfo, primitives::kMaxPlanes> planes_{};
    int planeCount_ = 0;
    int width_ = 0;
    int height_ = 0;
    ColorFormat colorFormat_ = ColorFormat::None;
    size_t alignment_ = 1;
};

/// The pixel aspect ratio `x`:`y` of a `width` by `height` picture that is shown at `displayX`:`displayY`, less common
/// prime factors up to 59. False if larger common factors may remain.
bool ReduceAspectRatio(int width, int height, int displayX, int displayY, int& x, int& y);

}  // namespace qre
