#include <algorithm>

#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/composite.h"

namespace dazud::codecs {
namespace {

using namespace primitives::picture;
using primitives::PixelFormat;

double clampOpacity(double opacity) {
    return opacity > 0 ? std::min(opacity, 1.0) : 0.0;
}

// How many of `size` pixels, put at `location`, lie within `limit`.
int visibleSize(int64_t location, int size, int limit) {
    return static_cast<int>(
        std::max<int64_t>(0, std::min<int64_t>(location + size, limit) - std::max<int64_t>(location, 0)));
}

// Only the rectangle under the foreground goes to BGRA32 and back.
class VFOverlayImpl final : public VideoFilter {
public:
    const char* name() const override { return "video-overlay"; }

    bool process(MediaSample* input, MediaSample* output) override {
        if (output && output->buffer()) return VideoFilter::process(input, output);
        if (!requireOpen()) return false;
        if (isEmpty(input)) return true;
        return bindFrameToData(*input->buffer(), in_.frame) ? draw(in_.view()) : fail(CodecError::InvalidParameter);
    }

private:
    bool configure(CodecParams* params) override {
        const auto* given = dynamic_cast<VideoOverlayParams*>(params);
        if (!given || !given->foregroundBuffer || !given->foregroundBufferFormat || !sameFormat() || !sameSize()) {
            return fail(CodecError::InvalidParameter);
        }
        if (in_.frame.plane(0)->bytesPerSample != 1) return fail(CodecError::Unsupported);
        settings_ = *given;
        settings_.foregroundBufferFormat = given->foregroundBufferFormat->clone();
        prepared_ = false;
        return true;
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        CopyPicture(source, target);
        return draw(target);
    }

    bool prepareForeground() {
        const VideoStreamInfo& format = *settings_.foregroundBufferFormat;
        VideoFrame frame;
        if (!frame.init(&format) || !bindFrameToData(*settings_.foregroundBuffer, frame))
            return fail(CodecError::InvalidParameter);
        const PictureView& whole = foreground_.Reshape(PixelFormat::BGRA32, frame.width(), frame.height());
        if (!convert(viewOf(frame, format.frameBottomUp()), whole)) return false;
        ApplyOpacity(whole.planes[0], clampOpacity(settings_.foregroundAlpha),
                     frame.colorFormat() == ColorFormat::BGRA32);

        int width = frame.width();
        int height = frame.height();
        for (const PlaneInfo& plane : in_.frame.planes()) {
            width -= width % plane.subsamplingX;
            height -= height % plane.subsamplingY;
        }
        if (width == 0 || height == 0) return fail(CodecError::Failed);
        covered_ = {std::max(settings_.locationX, 0), std::max(settings_.locationY, 0),
                    visibleSize(settings_.locationX, width, in_.frame.width()),
                    visibleSize(settings_.locationY, height, in_.frame.height())};
        prepared_ = true;
        return true;
    }

    bool draw(const PictureView& picture) {
        if (!prepared_ && !prepareForeground()) return false;
        if (covered_.width == 0 || covered_.height == 0) return true;

        const PictureView region = picture.Region(covered_);
        const PictureView& background = background_.Reshape(PixelFormat::BGRA32, region.width, region.height);
        if (!convert(region, background)) return false;
        ApplyOpacity(background.planes[0], clampOpacity(settings_.backgroundAlpha),
                     picture.format == PixelFormat::BGRA32);
        const Rect visible{covered_.x - settings_.locationX, covered_.y - settings_.locationY, region.width,
                           region.height};
        Composite(foreground_.View().planes[0].Region(visible), background.planes[0],
                  static_cast<CompositeMode>(settings_.mode));
        return convert(background, region);
    }

    bool convert(const PictureView& source, const PictureView& target) {
        return converter_.Convert(source, target) || fail(CodecError::NotImplemented);
    }

    VideoOverlayParams settings_;
    bool prepared_ = false;
    Rect covered_;
    WorkPicture foreground_;
    WorkPicture background_;
    ColorConverter converter_;
};

}  // namespace

RefPtr<Codec> createVideoOverlay() {
    return makeRef<VFOverlayImpl>();
}

}  // namespace dazud::codecs
