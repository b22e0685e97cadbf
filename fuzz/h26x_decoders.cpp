// The same bytes through the decoders of H.263, its FLV variant, H.261 and Motion JPEG.
#include "core/h261/h261_video_decoder.h"
#include "core/h263/h263_video_decoder.h"
#include "core/mjpeg/mjpeg_video_decoder.h"

namespace {

using namespace qre;

// Serves both as the largest JPEG size and as the total of samples that one decoder may put out.
constexpr int kMostSamples = 1 << 17;

// Large pictures only make the run slow.
bool HasLargePictures(std::span<const uint8_t> bytes, bool flv) {
    const auto image = platform::image::JpegPlaneDecoder().ReadHeader(bytes);
    if (image && image->width * image->height > kMostSamples) return true;
    // Kept across the loop for Read, while the FLV headers are read without an object.
    h263::HeaderReader headers;
    while (!(bytes = bytes.subspan(h263::FindPictureStartCode(bytes, flv))).empty()) {
        BitReader bits(bytes);
        const auto header = flv ? h263::HeaderReader::ReadFlv(bits) : headers.Read(bits);
        // The limit here is 131072 / 4 = 32768 samples: 176x144 (25344) passes and 352x288
        // (101376) does not.
        if (header && header->size.x * header->size.y > kMostSamples / 4) return true;
        // Steps past the start of this code, or the search would find it again for ever.
        bytes = bytes.subspan(1);
    }
    return false;
}

// Takes an rvalue so that callers can pass a fresh decoder, and no state carries over from one
// format to the next.
void Decode(VideoDecoder&& decoder, std::span<const uint8_t> bytes, VideoStreamSubType subType = {}) {
    DataPointersCopy passThrough;
    VideoDecoderParams params;
    params.info = {.width = 48, .height = 64, .streamSubType = subType};
    params.flags = bytes.size() % 2 == 0 ? VideoDecoderParams::kReorder : 0;
    params.postProcessing = &passThrough;
    if (Failed(decoder.Init(&params))) return;

    MediaData input(bytes);
    VideoData picture;
    // Larger pictures use up the budget sooner: at 176x144 the sixth picture takes the sum to
    // 152064 and ends the loop. Any status but Ok ends it earlier, even with input left.
    for (int samples = 0; samples < kMostSamples; samples += picture.GetWidth() * picture.GetHeight()) {
        if (decoder.GetFrame(input.GetDataSize() > 0 ? &input : nullptr, &picture) != Status::Ok) return;
        for (const PlaneInfo& plane : picture.Planes()) {
            [[maybe_unused]] const volatile int corner = plane.Row(plane.height - 1)[plane.RowBytes() - 1];
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span bytes(data, size);
    // FLV sizes are thus odd, so Decode never sets kReorder for them.
    const bool flv = size % 4 == 3;
    // One check covers all three decoders, before any of them runs.
    if (HasLargePictures(bytes, flv)) return -1;
    Decode(H263VideoDecoder(), bytes, flv ? kFlvSubType : VideoStreamSubType::Unknown);
    Decode(H261VideoDecoder(), bytes);
    Decode(MJPEGVideoDecoder(), bytes);
    return 0;
}
