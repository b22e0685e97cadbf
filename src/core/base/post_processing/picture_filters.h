// The three stages of the post-processing chain. Each reads one picture and writes another that the caller has laid out
// and bound to memory.
#pragma once

#include <optional>

#include "core/base/base_codec.h"
#include "core/base/video_data.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/deinterlace.h"
#include "primitives/picture/resizer.h"

namespace qre {

/// The picture's planes, as the pixel kernels take them. It must have a layout.
primitives::picture::PictureView ViewOf(const VideoData& picture);

class PictureFilter : public BaseCodec {
public:
    Status Init(BaseCodecParams*) override { return Status::Ok; }
    Status GetInfo(BaseCodecParams*) override { return Status::Ok; }
    Status Reset() override { return Status::Ok; }
    /// `NullArgument` unless both are pictures, and `InvalidParameter` if they do not suit each other.
    Status GetFrame(MediaData* in, MediaData* out) final;

private:
    virtual Status Filter(const VideoData& in, const VideoData& out) = 0;
};

class Deinterlacing : public PictureFilter {
public:
    /// A `DeinterlaceMethod`, which brings its default threshold. Any other number, and any plane whose samples the
    /// method does not suit, gets line doubling.
    void SetMethod(int method);
    void SetMethodParameter(int threshold) { options_.threshold = threshold; }

private:
    Status Filter(const VideoData& in, const VideoData& out) override;

    primitives::picture::DeinterlaceOptions options_;
};

class VideoResizing : public PictureFilter {
public:
    /// An `Interpolation`; any other number means the nearest neighbour.
    void SetMethod(int interpolation) { interpolation_ = primitives::picture::InterpolationFromCode(interpolation); }

private:
    struct Geometry {
        ColorFormat format = ColorFormat::None;
        primitives::picture::Rect from;
        primitives::picture::Rect to;
        primitives::picture::Interpolation interpolation{};

        bool operator==(const Geometry&) const = default;
    };

    Status Filter(const VideoData& in, const VideoData& out) override;

    primitives::picture::Interpolation interpolation_ = primitives::picture::Interpolation::Nearest;
    Geometry geometry_;
    std::optional<primitives::picture::Resizer> resizer_;
};

/// Converts in one step or answers `NotImplemented`. Between like formats it also narrows deep samples to 8 bits and
/// applies VC-1's range mapping.
class ColorSpaceConversion : public PictureFilter {
private:
    Status Filter(const VideoData& in, const VideoData& out) override;

    primitives::picture::ColorConverter converter_;
};

}  // namespace qre
