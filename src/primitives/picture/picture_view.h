// Pictures and their planes as small values that point at somebody else's pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "primitives/pixel_format.h"

namespace primitives::picture {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

struct PlaneView {
    uint8_t* data = nullptr;  ///< The top row.
    ptrdiff_t stride = 0;     ///< Bytes to the row below; negative in a bottom-up picture.
    int width = 0;            ///< Elements.
    int height = 0;
    int components = 1;  ///< Samples in an element.
    int sampleSize = 1;  ///< Bytes.

    uint8_t* Row(int y) const { return data + y * stride; }
    int ElementSize() const { return components * sampleSize; }
    size_t RowBytes() const { return static_cast<size_t>(width) * ElementSize(); }

    /// `rect` is in elements and rows.
    PlaneView Region(const Rect& rect) const {
        return {Row(rect.y) + rect.x * ElementSize(), stride, rect.width, rect.height, components, sampleSize};
    }
    PlaneView UpsideDown() const { return {Row(height - 1), -stride, width, height, components, sampleSize}; }
};

struct PictureView {
    /// A picture of a known format whose planes are not yet bound to memory.
    static PictureView Layout(PixelFormat format, int width, int height);

    std::span<const PlaneView> Planes() const { return std::span(planes).first(planeCount); }
    /// `rect` is in pixels; in a subsampled plane its corner is rounded down.
    PictureView Region(const Rect& rect) const;
    /// The same pixels, YV12 being described as YUV420.
    PictureView WithCbFirst() const;

    PixelFormat format = PixelFormat::None;
    int width = 0;
    int height = 0;
    int planeCount = 0;
    std::array<PlaneView, kMaxPlanes> planes{};
};

/// A picture with memory of its own.
class WorkPicture {
public:
    /// Keeps the memory where that is large enough. The pixels are then undefined.
    const PictureView& Reshape(PixelFormat format, int width, int height);
    const PictureView& View() const { return view_; }

private:
    std::vector<uint8_t> memory_;
    PictureView view_;
};

/// Copies between planes, or pictures, of one layout and size.
void CopyPlane(const PlaneView& source, const PlaneView& target);
void CopyPicture(const PictureView& source, const PictureView& target);

/// Sets every element of `plane` to the one at `element`.
void FillPlane(const PlaneView& plane, const uint8_t* element);

/// Rounds 16-bit samples of `bitDepth` (9 to 16) significant bits to 8 bits, saturating.
void NarrowPlane(const PlaneView& source, int bitDepth, const PlaneView& target);

/// SMPTE 421M 6.2.15: expands the range of 8-bit samples by `coefficient`, from 0 to 7.
void RangeMapPlane(const PlaneView& source, int coefficient, const PlaneView& target);

inline constexpr int kMaxBands = 8;

/// Cuts `height` rows into bands that begin on even rows and calls `body` for each; in parallel if the rows, `rowBytes`
/// each, are worth it.
void ForEachBand(int height, size_t rowBytes, const std::function<void(int band, int firstRow, int endRow)>& body);

}  // namespace primitives::picture
