// The encoder's pictures: source frames, reconstructed references, and the versions of them that motion search reads.
#pragma once

#include <array>

#include "core/base/video_data.h"
#include "core/syntax/vc1/entry_point.h"
#include "core/syntax/vc1/picture_header.h"
#include "core/syntax/vc1/planes.h"
#include "platform/aligned_vector.h"
#include "primitives/edge_extension.h"

namespace qre::vc1 {

/// Samples with a border around them.
class BorderedPlane {
public:
    BorderedPlane(int width, int height, int border);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Border() const { return border_; }
    ptrdiff_t Stride() const { return stride_; }
    uint8_t* At(int x, int y) { return samples_.data() + (y + border_) * stride_ + x + border_; }
    const uint8_t* At(int x, int y) const { return samples_.data() + (y + border_) * stride_ + x + border_; }

    /// Repeats the edges of the top-left `width` by `height` samples over the rest and over the border.
    void ExtendFrom(int width, int height);

private:
    int width_;
    int height_;
    int border_;
    ptrdiff_t stride_;
    platform::AlignedVector<uint8_t> samples_;
};

/// A 4:2:0 frame of whole macroblocks.
class Frame {
public:
    static constexpr int kBorder = 32;
    static constexpr int kPyramidLevels = 3;

    explicit Frame(const StreamParameters& stream);

    /// Copies a picture of the stream's size, repeating its edges.
    void CopyPlanes(const VideoData& picture);
    /// Copies the samples of a frame of the same stream, and its type and time.
    void CopySamples(const Frame& frame);
    /// Copies the top or bottom field of `frame`, of `width` by `height` luma samples, repeating its edges.
    void CopyField(const Planes& frame, bool bottom, int width, int height);
    /// Makes the pyramid from the luma plane.
    void BuildPyramid();

    Planes Samples();
    /// Luma at full, half and quarter resolution.
    const BorderedPlane& Level(int level) const { return pyramid_[level]; }
    /// Cb for 0, Cr for 1.
    const BorderedPlane& Chroma(int plane) const { return chroma_[plane]; }

    PictureType type = PictureType::I;
    double time = kUnknownTime;
    /// Of a B frame: BFRACTION, its place between its anchors, in 256ths.
    int scaleFactor = 128;

protected:
    std::array<BorderedPlane, kPyramidLevels> pyramid_;

private:
    std::array<BorderedPlane, 2> chroma_;
};

/// A reconstructed I or P picture.
class AnchorFrame : public Frame {
public:
    explicit AnchorFrame(const StreamParameters& stream);

    /// Once the samples are final: fills the border as a decoder does, the pyramid and the half-sample planes.
    void PrepareForSearch(const StreamParameters& stream);

    /// The luma prediction for the sample (`x`, `y`) by a half-sample `vector`, which must stay within the border.
    const uint8_t* Displaced(int x, int y, MotionVector vector) const {
        const int phase = (vector.x >> 1 & 1) | (vector.y & 2);
        return (phase == 0 ? pyramid_[0] : halfSamples_[phase - 1]).At(x + (vector.x >> 2), y + (vector.y >> 2));
    }

private:
    std::array<BorderedPlane, 3> halfSamples_;  // To the right, below, and both.
};

}  // namespace qre::vc1
