/*
 * Lays out source and reference pictures, each in one buffer, and prepares references for motion
 * search beyond their edges and between their samples. A reference holds four luma planes at equal
 * distances, the full samples and three sets of half samples, followed by chroma with Cb and Cr
 * sharing each row. Reconstructed rows are first extended sideways, then above and below, and only
 * then interpolated in bands; the whole-frame method runs these steps in that order.
 */
#include "core/h264enc/picture/planes.h"

#include "platform/parallel.h"
#include "primitives/edge_extension.h"
#include "primitives/h264/half_sample_planes.h"

namespace qre::h264::enc {
namespace {

constexpr int kRoomBeforeRow = 64;  // The border, what interpolation reads beyond it, and alignment.
constexpr int kHalfSampleBorder = 24;
constexpr int kBandRows = 16;
constexpr int kRowsReadAbove = 2;  // By the 6-tap filter, before the first row that it makes.
constexpr int kRowsReadBelow = 3;  // By the 6-tap filter, beyond the last row that it makes.

constexpr int RoundUp(int value, int unit) {
    return (value + unit - 1) / unit * unit;
}

// An odd number of 64-sample units, which spreads the rows of a block over the cache's sets.
ptrdiff_t StrideFor(int rowLength) {
    // Setting bit 64 makes the count of units odd: 1920 is 30 units and becomes 1984, or 31, while
    // 1984 stays as it is.
    return RoundUp(rowLength, 64) | 64;
}

}  // namespace

template <class Sample>
SourcePlanes<Sample>::SourcePlanes(const PictureFormat& format) {
    const ptrdiff_t stride = StrideFor(format.width);
    samples_.resize(stride * (format.height + format.ChromaHeight() + 2));
    Sample* cb = samples_.data() + stride * format.height;
    view_ = {samples_.data(), {cb, cb + stride / 2}, stride, stride};
}

template <class Sample>
ReferencePlanes<Sample>::ReferencePlanes(const PictureFormat& format) : format_(format) {
    const ptrdiff_t stride = StrideFor(format.width + 2 * kRoomBeforeRow);
    planeOffset_ = stride * (format.height + 2 * kBorder) + 64;
    samples_.resize(4 * planeOffset_ + stride * (format.ChromaHeight() + 2 * kBorder + 1));
    Sample* luma = samples_.data() + kBorder * stride + kRoomBeforeRow;
    // Moved left by a border's width, Cb with its right border ends at most 64 + width / 2 samples
    // into the row, which the stride keeps within the first half, ahead of Cr's origin.
    Sample* cb = luma + 4 * planeOffset_ - kBorder;
    view_ = {luma, {cb, cb + stride / 2}, stride, stride};

    // The half sample at (x, y), in half samples from a full one.
    const auto halfSample = [&](int x, int y) {
        // The low bits choose the plane: 0 full samples, 1 half to the right, 2 half down, 3 both.
        // The remaining bits step whole samples.
        return ((x & 1) + 2 * (y & 1)) * planeOffset_ + (y >> 1) * stride + (x >> 1);
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const bool isDiagonal = (x & y & 1) != 0;
            // Each quarter position is the mean of two stored samples. (1, 0) pairs the full
            // sample with the half one to its right; (2, 0) names the same half sample twice.
            // Where both coordinates are odd, a horizontal and a vertical half sample are paired:
            // (3, 3) takes the horizontal one a row down and the vertical one a column right.
            fractionOffsets_[4 * y + x] =
                isDiagonal ? std::array{halfSample(1, y - 1), halfSample(x - 1, 1)}
                           : std::array{halfSample(x / 2, y / 2), halfSample((x + 1) / 2, (y + 1) / 2)};
        }
    }
}

template <class Sample>
void ReferencePlanes<Sample>::CopyFrom(const PictureView<Sample>& picture) {
    // Fills only the picture area; borders and half samples keep their old contents until they are
    // made again.
    for (int y = 0; y < format_.height / 16; ++y) {
        for (int x = 0; x < format_.width / 16; ++x) {
            CopyMacroblock(view_.AtMacroblock(x, y, format_.chromaFormat),
                           picture.AtMacroblock(x, y, format_.chromaFormat), format_.ChromaRows());
        }
    }
}

template <class Sample>
primitives::SampleArea<Sample> ReferencePlanes<Sample>::Plane(int plane) const {
    if (plane == 0) return {view_.luma, view_.stride, format_.width, format_.height};
    return {view_.chroma[plane - 1], view_.chromaStride, format_.width / 2, format_.ChromaHeight()};
}

template <class Sample>
void ReferencePlanes<Sample>::ExtendSides(int plane, int first, int end) {
    primitives::SampleArea<Sample> area = Plane(plane);
    area.origin += first * area.stride;
    area.height = end - first;
    // An empty or reversed range of rows is allowed and does nothing.
    if (area.height > 0) primitives::ExtendEdges(area, kBorder, 0);
}

template <class Sample>
void ReferencePlanes<Sample>::ExtendAbove(int plane) {
    const primitives::SampleArea<Sample> area = Plane(plane);
    // Starts in the left border and copies both side borders too, which fills the corners; the
    // sides of row 0 must therefore be extended first.
    Sample* first = area.origin - kBorder;
    for (int y = 1; y <= kBorder; ++y) std::copy_n(first, area.width + 2 * kBorder, first - y * area.stride);
}

template <class Sample>
void ReferencePlanes<Sample>::ExtendBelow(int plane) {
    const primitives::SampleArea<Sample> area = Plane(plane);
    // Needs the sides of the last row extended, for the same reason.
    Sample* last = area.origin - kBorder + (area.height - 1) * area.stride;
    for (int y = 1; y <= kBorder; ++y) std::copy_n(last, area.width + 2 * kBorder, last + y * area.stride);
}

template <class Sample>
int ReferencePlanes<Sample>::HalfSampleBandCount() const {
    // Bands start 24 lines above the picture and end 24 below it: a height of 1088 gives 1136 / 16
    // = 71.
    return (format_.height + 2 * kHalfSampleBorder) / kBandRows;
}

template <class Sample>
int ReferencePlanes<Sample>::EndOfBandInput(int band) const {
    return (band + 1) * kBandRows - kHalfSampleBorder + kRowsReadBelow;
}

template <class Sample>
void ReferencePlanes<Sample>::InterpolateBand(int band) {
    const auto& kernels = primitives::h264::HalfSamples<Sample>();
    const ptrdiff_t stride = view_.stride;
    const int firstLine = band * kBandRows - kHalfSampleBorder;
    const int width = RoundUp(format_.width + 2 * kBorder, 32);
    Sample* row = view_.luma + firstLine * stride - kBorder;
    for (int y = 0; y < kBandRows; ++y, row += stride) {
        // The lines that the filter reads for this line and for the one above are all repetitions of the first line
        // or all of the last one: the half samples repeat too.
        const int line = firstLine + y;
        // Line -3 reads nothing below row 0 and is copied, while line -2 reads row 1 and must be
        // filtered. The first line of a band is never copied, since the line above it belongs to
        // another band that may still be running on another thread.
        if (y > 0 && (line + kRowsReadBelow <= 0 || line - 1 - kRowsReadAbove >= format_.height - 1)) {
            for (int plane = 1; plane < 4; ++plane)
                std::copy_n(row + plane * planeOffset_ - stride, width, row + plane * planeOffset_);
            continue;
        }
        kernels.interpolateRow(row, stride, width, (1 << format_.lumaDepth) - 1, row + planeOffset_,
                               row + 2 * planeOffset_, row + 3 * planeOffset_);
    }
}

template <class Sample>
void ReferencePlanes<Sample>::InterpolateFrameHP(int threads) {
    // Extension comes before all bands because the filter reads border samples. Without chroma
    // only plane 0 is extended, and chroma gets no half samples in either case.
    const auto extendPlane = [&](int plane) { primitives::ExtendEdges(Plane(plane), kBorder, kBorder); };
    platform::ParallelFor(format_.chromaFormat != 0 ? 3 : 1, extendPlane, threads);
    platform::ParallelFor(HalfSampleBandCount(), [&](int band) { InterpolateBand(band); }, threads);
}

// The member definitions are visible only here, so these are the sample types that other sources
// can link against.
template class SourcePlanes<uint8_t>;
template class SourcePlanes<uint16_t>;
template class ReferencePlanes<uint8_t>;
template class ReferencePlanes<uint16_t>;

}  // namespace qre::h264::enc
