/*
 * Puts the core's MPEG video decoder behind the component interface, supplying the core object and
 * its size limit to the base class.
 */
#include "codecs/video/mpeg2_decoder.h"

#include "codecs/core/qre_video_decoder.h"
#include "core/mpeg2video/decoder/mpeg2_video_decoder.h"

namespace dazud::codecs {
namespace {

class Mpeg2Decoder final : public QreVideoDecoder {
public:
    const char* name() const override { return "mpeg2video-dec"; }
    const char* shortName() const override { return "mpeg2-dec"; }

private:
    std::unique_ptr<qre::BaseCodec> createCore() const override { return qre::CreateMPEG2VideoDecoder(); }
    // Taken from the core's own constant, so the two limits cannot drift apart.
    int32_t largestSide() const override { return qre::kMPEG2DecoderLargestSide; }
};

}  // namespace

RefPtr<Codec> createMpeg2Decoder() {
    return makeRef<Mpeg2Decoder>();
}

}  // namespace dazud::codecs
