/*
 * Holds luma and chroma planes with repeated edges, and derives from luma the smaller and the
 * half-sample planes that motion search reads. Samples go into the full-size planes first;
 * extending the edges comes next, since averaging and interpolation both read into the border. The
 * derived planes do not follow later changes to the luma and have to be made again.
 */
#include "core/vc1enc/frame.h"

#include <algorithm>

#include "primitives/vc1/encoding.h"
#include "primitives/vc1/interpolation.h"

namespace qre::vc1 {
namespace {

// What vector kernels may read past the end of a row.
constexpr int kRowSlack = 32;

// The macroblock grid and the border, both divided by 2 to the `level`. Two fields may cover a macroblock row more.
BorderedPlane PlaneFor(const StreamParameters& stream, int level) {
    const int rows = std::max(stream.Rows(FrameCoding::Progressive),
                              stream.sequence.interlace ? 2 * stream.Rows(FrameCoding::FieldPair) : 0);
    // 45 columns give widths of 720, 360 and 180 with borders of 32, 16 and 8, so the border
    // covers the same picture area at each level.
    return {16 * stream.Columns() >> level, 16 * rows >> level, Frame::kBorder >> level};
}

// Averages squares of 2 to the `kLevel` samples a side, the border's too.
template <int kLevel>
void Shrink(const BorderedPlane& from, BorderedPlane& to) {
    constexpr int kSide = 1 << kLevel;
    const auto average = primitives::vc1::Encoding().averageSquares[kLevel - 1];
    const int width = to.Width() + 2 * to.Border();
    // Runs through the border too: row -16 of the half-size plane averages rows -32 and -31 of the
    // full one.
    for (int y = -to.Border(); y < to.Height() + to.Border(); ++y)
        average(to.At(-to.Border(), y), from.At(-from.Border(), kSide * y), from.Stride(), width);
}

}  // namespace

// The slack is part of the stride, so reading that far past the right border stays inside the
// allocation even in the last row.
BorderedPlane::BorderedPlane(int width, int height, int border)
    : width_(width),
      height_(height),
      border_(border),
      stride_(width + 2 * border + kRowSlack),
      samples_(stride_ * (height + 2 * border)) {}

void BorderedPlane::ExtendFrom(int width, int height) {
    // Columns come first, so that the rows copied below are already full width. Neither size may
    // be zero, as the last column and row are read.
    for (int y = 0; y < height; ++y) std::fill(At(width, y), At(width_, y), *At(width - 1, y));
    for (int y = height; y < height_; ++y) std::copy_n(At(0, height - 1), width_, At(0, y));
    primitives::ExtendEdges<uint8_t>({At(0, 0), stride_, width_, height_}, border_, border_);
}

Frame::Frame(const StreamParameters& stream)
    : pyramid_{PlaneFor(stream, 0), PlaneFor(stream, 1), PlaneFor(stream, 2)},
      chroma_{PlaneFor(stream, 1), PlaneFor(stream, 1)} {}

// The smaller levels keep their old content until `BuildPyramid` runs.
void Frame::CopySamples(const Frame& frame) {
    pyramid_[0] = frame.pyramid_[0];
    chroma_ = frame.chroma_;
    type = frame.type;
    time = frame.time;
    scaleFactor = frame.scaleFactor;
}

void Frame::CopyPlanes(const VideoData& picture) {
    for (size_t index = 0; index <= chroma_.size(); ++index) {
        const PlaneInfo& from = picture.Planes()[index];
        BorderedPlane& to = index == 0 ? pyramid_[0] : chroma_[index - 1];
        for (int y = 0; y < from.height; ++y) std::copy_n(from.Row(y), from.width, to.At(0, y));
        to.ExtendFrom(from.width, from.height);
    }
}

void Frame::CopyField(const Planes& frame, bool bottom, int width, int height) {
    const Planes field = frame.Field(bottom);
    const auto copy = [](const uint8_t* from, ptrdiff_t stride, int columns, int rows, BorderedPlane& to) {
        for (int y = 0; y < rows; ++y) std::copy_n(from + y * stride, columns, to.At(0, y));
        to.ExtendFrom(columns, rows);
    };
    const int lines = (height + (bottom ? 0 : 1)) / 2;
    // The top field takes an odd line: 1082 luma rows have 541 of chroma, 271 for the top and 270
    // for the bottom.
    const int chromaLines = (height / 2 + (bottom ? 0 : 1)) / 2;
    copy(field.luma, field.lumaStride, width, lines, pyramid_[0]);
    copy(field.cb, field.chromaStride, width / 2, chromaLines, chroma_[0]);
    copy(field.cr, field.chromaStride, width / 2, chromaLines, chroma_[1]);
}

void Frame::BuildPyramid() {
    Shrink<1>(pyramid_[0], pyramid_[1]);
    Shrink<2>(pyramid_[0], pyramid_[2]);
}

Planes Frame::Samples() {
    return {pyramid_[0].At(0, 0), chroma_[0].At(0, 0), chroma_[1].At(0, 0), pyramid_[0].Stride(), chroma_[0].Stride()};
}

AnchorFrame::AnchorFrame(const StreamParameters& stream)
    : Frame(stream), halfSamples_{PlaneFor(stream, 0), PlaneFor(stream, 0), PlaneFor(stream, 0)} {}

void AnchorFrame::PrepareForSearch(const StreamParameters& stream) {
    BorderedPlane& luma = pyramid_[0];
    const bool fromGrid = !stream.IsAdvanced();
    // Without the advanced profile the edges repeat from the whole macroblock grid; with it, from
    // the entry point's size, overwriting what the grid holds beyond that.
    luma.ExtendFrom(fromGrid ? luma.Width() : stream.entry.width, fromGrid ? luma.Height() : stream.entry.height);
    BuildPyramid();

    // The search goes less than a macroblock outside the picture.
    const auto interpolate = primitives::vc1::Interpolation().bilinear8[0];
    const ptrdiff_t stride = luma.Stride();
    for (int y = -16; y <= luma.Height(); y += 16) {
        for (int x = -16; x <= luma.Width(); x += 16) {
            // Bit 0 of the phase is half a sample to the right and bit 1 half a sample down, as
            // `Displaced` looks it up: vector (2, 2) has phase 3 and reads the third plane.
            for (int phase = 1; phase < 4; ++phase) {
                BorderedPlane& target = halfSamples_[phase - 1];
                interpolate({target.At(x, y), target.At(x + 8, y), stride}, {luma.At(x, y), luma.At(x + 8, y), stride},
                            16, primitives::vc1::PhaseOf(2 * phase, phase & 2, 0));
            }
        }
    }
}

}  // namespace qre::vc1
