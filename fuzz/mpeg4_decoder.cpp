// An MPEG-4 Visual or short-header stream through the decoder.
#include "bitstream/start_code.h"
#include "core/mpeg4/decoder/mpeg4_video_decoder.h"

namespace {

using namespace qre;

constexpr uint32_t kMostSamples = 352 * 288;
constexpr int kMostCalls = 16;

// Large pictures only make the run slow.
bool HasLargePictures(std::span<const uint8_t> bytes) {
    while (const auto header = AfterStartCodeIf(bytes, mpeg4::IsLayerStartCode)) {
        for (const uint32_t verid : {1U, 2U}) {
            BitReader bits(*header);
            mpeg4::VideoObjectLayer layer;
            if (ReadVideoObjectLayer(bits, {.verid = verid}, layer, mpeg4::Markers::Tolerated) != Status::Ok) continue;
            if (std::max(layer.width * layer.height, layer.sprite.width * layer.sprite.height) > kMostSamples)
                return true;
        }
        bytes = *header;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span bytes(data, size);
    if (HasLargePictures(bytes)) return -1;

    DataPointersCopy passThrough;
    VideoDecoderParams params;
    params.info.width = params.info.height = 16;
    params.flags = size % 4 == 0 ? 0 : VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    MPEG4VideoDecoder decoder;
    if (Failed(decoder.Init(&params))) return 0;
    // The post-filter on a few inputs, chosen by the size as the reordering is: its every sample is a branch, which
    // slows the run down.
    const size_t filtering = size / 4 % 16;
    const bool deblocks = filtering == 1 || filtering == 3;
    const bool derings = filtering == 2 || filtering == 3;
    decoder.SetDeblockingParams(deblocks, deblocks, deblocks, 2, 6);
    decoder.SetDeringingParams(derings, derings, derings);

    MediaData input(bytes);
    VideoData picture;
    for (int calls = 0; calls < kMostCalls; ++calls) {
        const bool draining = input.GetDataSize() == 0;
        if (Failed(decoder.GetFrame(draining ? nullptr : &input, &picture)) && draining) break;
    }
    return 0;
}
