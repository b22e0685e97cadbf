/*
 * Describes where the planes of a picture lie in memory, and does simple row-by-row work on them.
 * Views hold only pointers and sizes, so taking a region or swapping chroma moves no pixels, while
 * WorkPicture lays its planes out in one buffer of its own. The copying and converting functions
 * take their loop bounds from the target, so the source has to be at least as large. ForEachBand
 * divides rows among threads, for work in which the bands do not depend on each other.
 */
#include "primitives/picture/picture_view.h"

#include <algorithm>
#include <cstring>

#include "platform/parallel.h"
#include "primitives/picture/narrow_kernels.h"

namespace primitives::picture {

PictureView PictureView::Layout(PixelFormat format, int width, int height) {
    // The format must be a known one, as the result of the lookup is used unchecked.
    const PixelLayout& layout = *FindPixelLayout(format);
    PictureView picture{format, width, height, layout.planeCount};
    for (int i = 0; i < layout.planeCount; ++i) {
        const PlaneLayout& shape = layout.planes[i];
        picture.planes[i] = {
            nullptr, 0, shape.Columns(width), shape.Rows(height), shape.components, layout.bitDepth / 8};
    }
    return picture;
}

PictureView PictureView::Region(const Rect& rect) const {
    const PixelLayout& layout = *FindPixelLayout(format);
    PictureView region{format, rect.width, rect.height, planeCount};
    for (int i = 0; i < planeCount; ++i) {
        const PlaneLayout& shape = layout.planes[i];
        region.planes[i] = planes[i].Region({rect.x / shape.widthDivisor, rect.y / shape.heightDivisor,
                                             shape.Columns(rect.width), shape.Rows(rect.height)});
    }
    return region;
}

PictureView PictureView::WithCbFirst() const {
    PictureView picture = *this;
    if (format == PixelFormat::YV12) {
        picture.format = PixelFormat::YUV420;
        // YV12 stores Cr before Cb, so exchanging the two views is all it takes.
        std::swap(picture.planes[1], picture.planes[2]);
    }
    return picture;
}

// The planes lie back to back, with no padding between rows. A view taken earlier may dangle
// afterwards, as the buffer can move when it grows.
const PictureView& WorkPicture::Reshape(PixelFormat format, int width, int height) {
    view_ = PictureView::Layout(format, width, height);
    size_t size = 0;
    for (const PlaneView& plane : view_.Planes()) size += plane.RowBytes() * plane.height;
    memory_.resize(size);

    uint8_t* next = memory_.data();
    for (PlaneView& plane : std::span(view_.planes).first(view_.planeCount)) {
        plane.data = next;
        plane.stride = static_cast<ptrdiff_t>(plane.RowBytes());
        next = plane.Row(plane.height);
    }
    return view_;
}

void CopyPlane(const PlaneView& source, const PlaneView& target) {
    // Goes row by row because the strides may differ or be negative. The two planes must not
    // overlap.
    for (int y = 0; y < target.height; ++y) std::memcpy(target.Row(y), source.Row(y), target.RowBytes());
}

void CopyPicture(const PictureView& source, const PictureView& target) {
    for (int i = 0; i < target.planeCount; ++i) CopyPlane(source.planes[i], target.planes[i]);
}

void FillPlane(const PlaneView& plane, const uint8_t* element) {
    // Without rows there is no first row to build the pattern in.
    if (plane.height == 0) return;
    for (int x = 0; x < plane.width; ++x)
        std::copy_n(element, plane.ElementSize(), plane.data + x * plane.ElementSize());
    for (int y = 1; y < plane.height; ++y) std::memcpy(plane.Row(y), plane.data, plane.RowBytes());
}

void NarrowPlane(const PlaneView& source, int bitDepth, const PlaneView& target) {
    const auto narrowRow = Narrow().narrowRow;
    for (int y = 0; y < target.height; ++y) {
        // A target sample is one byte, so the bytes of its row are also the number of samples to
        // read.
        narrowRow(reinterpret_cast<const uint16_t*>(source.Row(y)), target.Row(y), target.RowBytes(), bitDepth);
    }
}

void RangeMapPlane(const PlaneView& source, int coefficient, const PlaneView& target) {
    const size_t count = target.RowBytes();
    for (int y = 0; y < target.height; ++y) {
        const uint8_t* in = source.Row(y);
        uint8_t* out = target.Row(y);
        for (size_t x = 0; x < count; ++x) {
            // The distance from 128 grows by (coefficient + 9) / 8. With coefficient 0, 200
            // becomes ((72 * 9 + 4) >> 3) + 128 = 209; with 7 it would reach 272 and is held at
            // 255.
            out[x] = static_cast<uint8_t>(std::clamp((((in[x] - 128) * (coefficient + 9) + 4) >> 3) + 128, 0, 255));
        }
    }
}

void ForEachBand(int height, size_t rowBytes, const std::function<void(int band, int firstRow, int endRow)>& body) {
    constexpr size_t kBytesWorthAThread = 192 * 1024;
    // 1080 rows of 1920 bytes are worth 10 threads, which is held to 8 bands.
    const int bands = static_cast<int>(std::clamp<size_t>(rowBytes * height / kBytesWorthAThread, 1, kMaxBands));
    const auto start = [&](int band) {
        // For 1080 rows in 8 bands, band 1 would start at row 135 and is moved to 134, which is
        // also where band 0 ends. The last band ends at `height` itself, even if that is odd.
        return band == bands ? height : static_cast<int>(int64_t{height} * band / bands) & ~1;
    };
    platform::ParallelFor(bands, [&](int band) { body(band, start(band), start(band + 1)); });
}

}  // namespace primitives::picture
