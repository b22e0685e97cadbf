/*
 * Builds five codecs from one template, which joins a decoder or encoder adapter to a core's
 * creation function. Each factory below picks that pair and the name under which the component
 * reports itself.
 */
#include "codecs/video/h26x_codecs.h"

#include "codecs/core/qre_video_decoder.h"
#include "codecs/core/qre_video_encoder.h"
#include "core/h261/h261_video_decoder.h"
#include "core/h261/h261_video_encoder.h"
#include "core/h263/h263_video_decoder.h"
#include "core/h263/h263_video_encoder.h"
#include "core/mjpeg/mjpeg_video_decoder.h"

namespace dazud::codecs {
namespace {

// A component whose core has no settings of its own.
template <class Adapter, auto kCreateCore>
class PlainCodec : public Adapter {
public:
    // Keeps the pointer and not a copy of the text, so the name has to outlive the codec. The
    // string literals passed below last for the whole program.
    explicit PlainCodec(const char* name) : name_(name) {}

    const char* name() const override { return name_; }
    const char* shortName() const override { return name_; }

private:
    // The creation function is a template argument, so each core makes a type of its own and no
    // function pointer is stored.
    std::unique_ptr<qre::BaseCodec> createCore() const override { return kCreateCore(); }

    const char* name_;
};

}  // namespace

RefPtr<Codec> createH261Decoder() {
    return makeRef<PlainCodec<QreVideoDecoder, qre::CreateH261VideoDecoder>>("h261-dec");
}

RefPtr<Codec> createH263Decoder() {
    return makeRef<PlainCodec<QreVideoDecoder, qre::CreateH263VideoDecoder>>("h263-dec");
}

RefPtr<Codec> createMjpegDecoder() {
    return makeRef<PlainCodec<QreVideoDecoder, qre::CreateMJPEGVideoDecoder>>("mjpeg-dec");
}

RefPtr<Codec> createH261Encoder() {
    return makeRef<PlainCodec<QreVideoEncoder, qre::CreateH261VideoEncoder>>("h261-enc");
}

RefPtr<Codec> createH263Encoder() {
    return makeRef<PlainCodec<QreVideoEncoder, qre::CreateH263VideoEncoder>>("h263-enc");
}

}  // namespace dazud::codecs
