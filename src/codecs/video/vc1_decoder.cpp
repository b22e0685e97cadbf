/*
 * Puts the core's VC-1 decoder behind the component interface, supplying the core object and its
 * size limit to the base class.
 */
#include "codecs/video/vc1_decoder.h"

#include "codecs/core/qre_video_decoder.h"
#include "core/vc1dec/vc1_video_decoder.h"

namespace dazud::codecs {
namespace {

class VC1Decoder : public QreVideoDecoder {
public:
    const char* name() const override { return "vc1-dec"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateVC1VideoDecoder(); }
    // Uses the core's constant, so a change to the limit there carries over here.
    int32_t largestSide() const override { return qre::vc1::kLargestSide; }
};

}  // namespace

RefPtr<Codec> createVC1Decoder() {
    return makeRef<VC1Decoder>();
}

}  // namespace dazud::codecs
