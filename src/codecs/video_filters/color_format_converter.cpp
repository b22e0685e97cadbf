#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/color_converter.h"

namespace dazud::codecs {
namespace {

class VFColorFormatImpl final : public VideoFilter {
public:
    const char* name() const override { return "color-format-converter"; }

private:
    bool configure(CodecParams* /*params*/) override { return true; }

    bool filter(const PictureView& source, const PictureView& target) override {
        if (!sameSize()) return fail(CodecError::InvalidParameter);
        return converter_.Convert(source, target) || fail(CodecError::NotImplemented);
    }

    primitives::picture::ColorConverter converter_;
};

}  // namespace

RefPtr<Codec> createColorFormatConverter() {
    return makeRef<VFColorFormatImpl>();
}

}  // namespace dazud::codecs
