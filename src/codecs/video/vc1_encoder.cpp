#include "codecs/video/vc1_encoder.h"

#include "codecs/core/qre_video_encoder.h"
#include "core/vc1enc/vc1_video_encoder.h"

namespace dazud::codecs {
namespace {

class VC1Encoder : public QreVideoEncoder {
public:
    const char* name() const override { return "vc1-enc"; }
    const char* shortName() const override { return name(); }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateVC1VideoEncoder(); }
};

}  // namespace

RefPtr<Codec> createVc1Encoder() {
    return makeRef<VC1Encoder>();
}

}  // namespace dazud::codecs
