/*
 * Converts pictures between colour formats at an unchanged size, and narrows full-range samples to
 * studio range where the conversion itself does not. Whether to narrow is settled when the filter
 * is configured and then applied to each picture.
 */
#include "codecs/media/stream_classes.h"
#include "codecs/media/video_frame.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"
#include "primitives/picture/sample_range.h"

namespace dazud::codecs {
namespace {

class VFColorFormatImpl final : public VideoFilter {
public:
    const char* name() const override { return "color-format-converter"; }

private:
    bool configure(CodecParams* /*params*/) override {
        narrowsRange_ = narrowsRange(*in_.info, *out_.info);
        return true;
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        if (!sameSize()) return fail(CodecError::InvalidParameter);
        if (!converter_.Convert(source, target, in_.info->fullRange())) return fail(CodecError::NotImplemented);
        // Runs after the conversion because it works in place on the target's samples. When no
        // narrowing is needed, the first test already gives success.
        return !narrowsRange_ || primitives::picture::NarrowToStudioRange(target) || fail(CodecError::NotImplemented);
    }

    bool narrowsRange_ = false;

    primitives::picture::ColorConverter converter_;
};

}  // namespace

bool convertsColor(ColorFormat from, ColorFormat to) {
    return primitives::picture::Converts(pixelFormatOf(from), pixelFormatOf(to));
}

bool narrowsRange(const VideoStreamInfo& from, const VideoStreamInfo& to) {
    // A conversion from BGR writes studio range already, and one to BGR reads it.
    const auto yuv = [](ColorFormat format) {
        return !isRgbColorFormat(format) && primitives::picture::NarrowsRange(colorFormatToCore(format));
    };
    // Full-range YUV to studio-range YUV gives true; a target that is full range too, or an RGB
    // format on either side, gives false.
    return from.fullRange() && !to.fullRange() && yuv(from.colorFormat()) && yuv(to.colorFormat());
}

RefPtr<Codec> createColorFormatConverter() {
    return makeRef<VFColorFormatImpl>();
}

}  // namespace dazud::codecs
