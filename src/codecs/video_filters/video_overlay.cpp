/*
 * Mixes a fixed foreground picture into each picture, either in the output after a copy or
 * directly in the input when there is no output buffer. The foreground is converted to BGRA32
 * once, at the first picture after `configure`, together with the rectangles that say where it
 * lands. Each `draw` converts the background under it, composites there and converts back. Where
 * chroma samples are shared between pixels, the rectangle is widened to whole samples, and the
 * write-back takes care not to alter pixels outside the foreground more than it must.
 */
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/composite.h"

namespace dazud::codecs {
namespace {

using namespace primitives::picture;
using primitives::PixelFormat;

// Written as a comparison so that NaN gives 0 as well.
double clampOpacity(double opacity) {
    return opacity > 0 ? std::min(opacity, 1.0) : 0.0;
}

// How many of `size` pixels, put at `location`, lie within `limit`.
int visibleSize(int64_t location, int size, int limit) {
    // With 100 pixels at -30 and a limit of 640 this is 70 - 0 = 70; at 700 it is 640 - 700, which
    // the outer `max` turns into 0. The 64-bit sum cannot overflow for a far location.
    return static_cast<int>(
        std::max<int64_t>(0, std::min<int64_t>(location + size, limit) - std::max<int64_t>(location, 0)));
}

// Only the rectangle under the foreground goes to BGRA32 and back.
class VFOverlayImpl final : public VideoFilter {
public:
    const char* name() const override { return "video-overlay"; }

    bool process(MediaSample* input, MediaSample* output) override {
        // Without an output buffer the picture stays in the input: it is neither consumed nor are
        // any times set.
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
        // The format is cloned, but the foreground's pixels are not read until the first `draw`,
        // so the buffer must still hold them then.
        settings_ = *given;
        settings_.foregroundBufferFormat = given->foregroundBufferFormat->clone();
        // Makes the next `draw` rebuild the foreground and both rectangles for the new stream.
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
        // The foreground does not change, so its opacity is applied once here; that of the
        // background has to be applied to each picture in `draw`.
        ApplyOpacity(whole.planes[0], clampOpacity(settings_.foregroundAlpha),
                     frame.colorFormat() == ColorFormat::BGRA32);

        if (frame.width() == 0 || frame.height() == 0) return fail(CodecError::Failed);
        // A foreground 100 wide at -30 gives x 0 and width 70. One wholly outside gets a width or
        // height of 0, and `draw` then leaves the picture alone.
        covered_ = {std::max(settings_.locationX, 0), std::max(settings_.locationY, 0),
                    visibleSize(settings_.locationX, frame.width(), in_.frame.width()),
                    visibleSize(settings_.locationY, frame.height(), in_.frame.height())};
        touched_ = touchedBy(covered_);
        prepared_ = true;
        return true;
    }

    // The pixels whose samples the foreground reaches: a chroma sample that it covers in part is mixed from the
    // pixels that it covers and those that it leaves.
    Rect touchedBy(const Rect& rect) const {
        if (rect.width == 0 || rect.height == 0) return {};
        int alignX = 1;
        int alignY = 1;
        for (const PlaneInfo& plane : in_.frame.planes()) {
            // The common multiple puts the edges on sample borders in every plane at once; for
            // 4:2:0 both steps are 2.
            alignX = std::lcm(alignX, plane.subsamplingX);
            alignY = std::lcm(alignY, plane.subsamplingY);
        }
        // In 64 bits: a place far outside the picture must not overflow.
        const auto roundUp = [](int64_t value, int step) { return (value + step - 1) / step * step; };
        // With a step of 2, x 5 and width 4 become left 4 and right 10, so 6 columns are touched.
        // In a picture 9 wide, right stops at 9.
        const int left = rect.x / alignX * alignX;
        const int top = rect.y / alignY * alignY;
        const auto right =
            static_cast<int>(std::min<int64_t>(roundUp(int64_t{rect.x} + rect.width, alignX), in_.frame.width()));
        const auto bottom =
            static_cast<int>(std::min<int64_t>(roundUp(int64_t{rect.y} + rect.height, alignY), in_.frame.height()));
        return {left, top, right - left, bottom - top};
    }

    bool draw(const PictureView& picture) {
        if (!prepared_ && !prepareForeground()) return false;
        if (covered_.width == 0 || covered_.height == 0) return true;

        // A view into the picture itself, so converting into `region` later writes the result in
        // place.
        const PictureView region = picture.Region(touched_);
        const PictureView& background = background_.Reshape(PixelFormat::BGRA32, region.width, region.height);
        if (!convert(region, background)) return false;
        // The covered part counted from the corner of the touched one: x 5 in a region that starts
        // at 4 gives 1.
        const Rect inside{covered_.x - touched_.x, covered_.y - touched_.y, covered_.width, covered_.height};
        const PlaneView under = background.planes[0].Region(inside);
        ApplyOpacity(under, clampOpacity(settings_.backgroundAlpha), picture.format == PixelFormat::BGRA32);
        // The same part counted from the foreground's corner: at location -30 it starts at column
        // 30, skipping what hangs over the left edge.
        const Rect visible{covered_.x - settings_.locationX, covered_.y - settings_.locationY, covered_.width,
                           covered_.height};
        Composite(foreground_.View().planes[0].Region(visible), under, static_cast<CompositeMode>(settings_.mode));
        // Here each pixel of the region lies under the foreground, so all of it may be written
        // back without the detour through `result_`.
        if (touched_ == covered_) return convert(background, region);

        // Samples of one pixel each change under the foreground only; shared ones wherever it reaches them.
        const PictureView& result = result_.Reshape(region.format, region.width, region.height);
        if (!convert(background, result)) return false;
        const primitives::PixelLayout& layout = *primitives::FindPixelLayout(region.format);
        for (int i = 0; i < region.planeCount; ++i) {
            // For 4:2:0, luma is copied from `inside` alone, whereas the chroma planes are copied
            // whole, as their edge samples also belong to uncovered pixels.
            const bool ownPixel = layout.planes[i].widthDivisor == 1 && layout.planes[i].heightDivisor == 1;
            CopyPlane(ownPixel ? result.planes[i].Region(inside) : result.planes[i],
                      ownPixel ? region.planes[i].Region(inside) : region.planes[i]);
        }
        return true;
    }

    bool convert(const PictureView& source, const PictureView& target) {
        return converter_.Convert(source, target) || fail(CodecError::NotImplemented);
    }

    VideoOverlayParams settings_;
    bool prepared_ = false;
    Rect covered_;  ///< The pixels under the foreground.
    Rect touched_;  ///< Those, widened to whole samples of every plane.
    // Kept from picture to picture while `prepared_` holds; `background_` and `result_` are
    // scratch that each `draw` fills anew.
    WorkPicture foreground_;
    WorkPicture background_;
    WorkPicture result_;
    ColorConverter converter_;
};

}  // namespace

RefPtr<Codec> createVideoOverlay() {
    return makeRef<VFOverlayImpl>();
}

}  // namespace dazud::codecs
