// The sample planes of the encoder's pictures.
#pragma once

#include <array>
#include <cstring>

#include "core/h264enc/picture/macroblock.h"
#include "platform/large_vector.h"
#include "primitives/edge_extension.h"

namespace qre::h264::enc {

struct PictureFormat {
    int width = 0;  ///< In luma samples; whole macroblocks.
    int height = 0;
    int chromaFormat = 1;
    int lumaDepth = 8;
    int chromaDepth = 8;

    /// The rows of a macroblock's chroma, which is 8 wide.
    int ChromaRows() const { return 8 * chromaFormat; }
    int ChromaHeight() const { return height / 2 * chromaFormat; }
    PictureFormat Field() const { return {width, height / 2, chromaFormat, lumaDepth, chromaDepth}; }
};

/// The same place in a picture's three planes.
template <class Sample>
struct PictureView {
    Sample* luma = nullptr;
    std::array<Sample*, 2> chroma{};
    ptrdiff_t stride = 0;
    ptrdiff_t chromaStride = 0;

    /// The rows of one parity.
    PictureView Field(int parity) const {
        PictureView field = Moved(0, parity, parity);
        field.stride *= 2;
        field.chromaStride *= 2;
        return field;
    }

    PictureView AtMacroblock(int x, int y, int chromaFormat) const {
        return Moved(16 * x, 16 * y, 8 * chromaFormat * y);
    }

private:
    PictureView Moved(int x, int y, int chromaY) const {
        const ptrdiff_t chromaOffset = chromaY * chromaStride + x / 2;
        return {luma + y * stride + x, {chroma[0] + chromaOffset, chroma[1] + chromaOffset}, stride, chromaStride};
    }
};

template <int kWidth, class Sample>
void CopyBlock(Sample* to, ptrdiff_t toStride, const Sample* from, ptrdiff_t fromStride, int height) {
#pragma GCC unroll 8
    for (int y = 0; y < height; ++y) std::memcpy(to + y * toStride, from + y * fromStride, kWidth * sizeof(Sample));
}

/// Asks the cache for a quarter of the 16 rows that lie a few macroblocks to the right of `block`, which is in column
/// `x`. Four macroblocks share a cache line, so in turn they ask for all.
template <class Sample>
void PrefetchAhead(const Sample* block, ptrdiff_t stride, int x, int rows = 16) {
    constexpr int kDistance = 128;
    const Sample* ahead = block + (x & 3) * (rows / 4) * stride + kDistance;
    for (int i = 0; i < rows / 4; ++i) __builtin_prefetch(ahead + i * stride);
}

template <class Sample>
void CopyMacroblock(const PictureView<Sample>& to, const PictureView<Sample>& from, int chromaRows) {
    CopyBlock<16>(to.luma, to.stride, from.luma, from.stride, 16);
    for (int y = 0; y < chromaRows; y += 8) {
        for (int plane = 0; plane < 2; ++plane) {
            CopyBlock<8>(to.chroma[plane] + y * to.chromaStride, to.chromaStride,
                         from.chroma[plane] + y * from.chromaStride, from.chromaStride, 8);
        }
    }
}

/// A picture without borders, as it was handed in.
template <class Sample>
class SourcePlanes {
public:
    explicit SourcePlanes(const PictureFormat& format);

    const PictureView<Sample>& View() const { return view_; }

private:
    platform::LargeVector<Sample> samples_;
    PictureView<Sample> view_;
};

/// A reconstructed frame or field, with borders and with the three planes of half samples that motion search reads.
template <class Sample>
class ReferencePlanes {
public:
    /// A block may start this far before the first sample of a row or column, or `kReachAfter` past the last one; from
    /// there on nothing changes any more.
    static constexpr int kReachBefore = 20;
    static constexpr int kReachAfter = 4;
    /// Samples of border on every side of each plane.
    static constexpr int kBorder = 32;

    explicit ReferencePlanes(const PictureFormat& format);

    const PictureView<Sample>& View() const { return view_; }
    const PictureFormat& Format() const { return format_; }

    /// 8.4.2.2.1: the offsets from a place in the luma plane to two blocks whose rounded average is the block that
    /// lies `x`, `y` quarter samples away. They are equal at full and half samples.
    std::array<ptrdiff_t, 2> QuarterSampleOffsets(int x, int y) const {
        const ptrdiff_t whole = (y >> 2) * view_.stride + (x >> 2);
        const auto [first, second] = fractionOffsets_[4 * (y & 3) + (x & 3)];
        return {whole + first, whole + second};
    }

    /// `PrefetchAhead` in all planes, for the rows that the search of the macroblock at (`x`, `y`) is the first to
    /// read.
    void Prefetch(int x, int y) const {
        const PictureView<Sample> at = view_.AtMacroblock(x, y, format_.chromaFormat);
        for (int plane = 0; plane < 4; ++plane)
            PrefetchAhead(at.luma + plane * planeOffset_ + 6 * at.stride, at.stride, x);
        PrefetchAhead(at.chroma[x >> 2 & 1] + 2 * at.chromaStride, at.chromaStride, x, 8);
    }

    void CopyFrom(const PictureView<Sample>& picture);
    /// Fills the borders and the planes of half samples from the picture.
    void InterpolateFrameHP(int threads);

    // The same in steps, for a picture that becomes final from the top down. A plane (0 luma, 1 and 2 chroma) has its
    // side borders filled line by line, then the border above once its first line has its sides, and the one below
    // once its last line has them. A band of half samples may be made once its luma lines are final, borders included.
    void ExtendSides(int plane, int first, int end);
    void ExtendAbove(int plane);
    void ExtendBelow(int plane);
    int HalfSampleBandCount() const;
    /// The end of the luma lines that the band reads, counted from the first line of the picture.
    int EndOfBandInput(int band) const;
    void InterpolateBand(int band);

private:
    primitives::SampleArea<Sample> Plane(int plane) const;

    PictureFormat format_;
    ptrdiff_t planeOffset_ = 0;
    std::array<std::array<ptrdiff_t, 2>, 16> fractionOffsets_{};
    platform::LargeVector<Sample> samples_;
    PictureView<Sample> view_;
};

}  // namespace qre::h264::enc
