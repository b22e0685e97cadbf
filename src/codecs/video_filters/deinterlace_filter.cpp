/*
 * Deinterlaces pictures plane by plane, with options that are settled once, at configuration, from
 * the caller's parameters and the input's scan type. Input and output have to agree in format and
 * size.
 */
#include "codecs/params/filter_params.h"
#include "codecs/video_filters/video_filter.h"
#include "codecs/video_filters/video_filters.h"
#include "primitives/picture/deinterlace.h"

namespace dazud::codecs {
namespace {

using namespace primitives::picture;

class VFDeinterlaceImpl final : public VideoFilter {
public:
    const char* name() const override { return "deinterlace"; }

private:
    bool configure(CodecParams* params) override {
        const auto* given = dynamic_cast<DeinterlaceParams*>(params);
        // Parameters are required here: null or another type fails the cast.
        if (!given || !sameFormat() || !sameSize()) return fail(CodecError::InvalidParameter);
        options_.method = static_cast<DeinterlaceMethod>(given->method);
        options_.topFieldFirst = in_.info->scanType() == ScanType::TopFieldFirst;
        // Zero asks for the method's default, so the method has to be set first.
        options_.threshold = given->threshold != 0 ? given->threshold : DefaultThreshold(options_.method);
        return true;
    }

    bool filter(const PictureView& source, const PictureView& target) override {
        for (int i = 0; i < source.planeCount; ++i) {
            // Tested plane by plane, so a failure can leave earlier planes of the target already
            // written.
            if (!SuitsSamples(options_.method, source.planes[i])) return fail(CodecError::InvalidParameter);
            if (!DeinterlacePlane(source.planes[i], target.planes[i], options_)) return fail(CodecError::Failed);
        }
        return true;
    }

    DeinterlaceOptions options_;
};

}  // namespace

RefPtr<Codec> createDeinterlaceFilter() {
    return makeRef<VFDeinterlaceImpl>();
}

}  // namespace dazud::codecs
