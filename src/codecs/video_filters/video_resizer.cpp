#include <algorithm>
#include <optional>

#include "bitstream/byte_order.h"
#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/resizer.h"

namespace dazud::codecs {
namespace {

using namespace primitives::picture;

// What is left of a picture inside these borders; nothing if they meet.
std::optional<Rect> inside(const PictureView& picture, int left, int right, int top, int bottom) {
    if (left >= picture.width - right || top >= picture.height - bottom) return std::nullopt;
    return Rect{left, top, picture.width - left - right, picture.height - top - bottom};
}

class VFResizeImpl final : public VideoFilter {
public:
    const char* name() const override { return "video-resize"; }

private:
    bool configure(CodecParams* params) override {
        const auto* given = dynamic_cast<ResizeParams*>(params);
        if (!given || !sameFormat()) return fail(CodecError::InvalidParameter);
        settings_ = *given;
        resizer_.reset();
        const int least = std::min({given->cropLeft, given->cropRight, given->cropTop, given->cropBottom,
                                    given->padLeft, given->padRight, given->padTop, given->padBottom});
        return least >= 0 || fail(CodecError::InvalidParameter);
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        if (!resizer_ && !prepare(source, target)) return false;
        if (padded_) {
            for (int i = 0; i < target.planeCount; ++i) FillPlane(target.planes[i], fill_.View().planes[i].data);
        }
        resizer_->Resize(source, target);
        return true;
    }

    bool prepare(const PictureView& source, const PictureView& target) {
        const auto from =
            inside(source, settings_.cropLeft, settings_.cropRight, settings_.cropTop, settings_.cropBottom);
        const auto to = inside(target, settings_.padLeft, settings_.padRight, settings_.padTop, settings_.padBottom);
        if (!from || !to) return fail(CodecError::InvalidParameter);
        padded_ = to->width != target.width || to->height != target.height;
        if (padded_ && !prepareFill(target.format)) return fail(CodecError::NotImplemented);
        if (!IsResizable(source.format)) return fail(CodecError::Unsupported);

        resizer_.emplace(source.format, *from, *to, InterpolationFromCode(settings_.interpolationMethod));
        return true;
    }

    // Converts the pad colour as a picture of that colour would be converted.
    bool prepareFill(primitives::PixelFormat format) {
        std::array<uint8_t, 4> blueGreenRed{};
        qre::StoreLittleEndian(blueGreenRed.data(), settings_.padColor);
        WorkPicture color;
        FillPlane(color.Reshape(primitives::PixelFormat::BGR24, 1, 1).planes[0], blueGreenRed.data());
        return ColorConverter().Convert(color.View(), fill_.Reshape(format, 1, 1));
    }

    ResizeParams settings_;
    std::optional<Resizer> resizer_;
    bool padded_ = false;
    WorkPicture fill_;
};

}  // namespace

RefPtr<Codec> createVideoResizer() {
    return makeRef<VFResizeImpl>();
}

}  // namespace dazud::codecs
