// An MPEG-1 or MPEG-2 video stream through the decoder. Its length chooses the thread count.
#include "bitstream/start_code.h"
#include "core/mpeg2video/decoder/mpeg2_video_decoder.h"

using namespace qre;

namespace {

// Large pictures only make the run slow.
bool HasLargePictures(std::span<const uint8_t> bytes) {
    // The bound makes unit[0] to unit[3] readable, the last of them being at + 6.
    for (size_t at = FindStartCode(bytes); at + 6 < bytes.size(); at = FindStartCode(bytes, at + 3)) {
        const auto unit = bytes.subspan(at + 3);
        // The bytes hold the upper bits of the 12-bit width and height, so the product counts
        // blocks of 16x256. 352x288 gives 23 * 2 = 46 and passes; 720x576 gives 46 * 3 = 138 and
        // does not.
        if (unit[0] == mpeg2::kSequenceHeaderCode && (unit[1] + 1) * ((unit[2] & 15) + 1) > 64) return true;
        const bool sequenceExtension = unit[0] == mpeg2::kExtensionStartCode && unit[1] >> 4 == 1;
        // These four bits extend the width and height beyond 12 bits, so any one set means at
        // least 4096 in that direction.
        if (sequenceExtension && ((unit[2] & 1) != 0 || unit[3] >> 5 != 0)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (HasLargePictures({data, size})) return -1;
    MediaData input(std::span(data, size));
    DataPointersCopy passThrough;
    VideoDecoderParams params;
    params.initialData = &input;
    params.flags = VideoDecoderParams::kReorder;
    params.postProcessing = &passThrough;
    params.numThreads = size % 4 == 0 ? 3 : 1;
    MPEG2VideoDecoder decoder;
    if (Failed(decoder.Init(&params))) return 0;

    VideoData picture;
    // Goes on while a call yields a picture or consumes input. Resetting left to 0 after a picture
    // allows another call, unless the input is used up.
    for (size_t left = 0; left != input.GetDataSize();) {
        left = input.GetDataSize();
        if (decoder.GetFrame(&input, &picture) == Status::Ok) left = 0;
    }
    while (decoder.GetFrame(nullptr, &picture) == Status::Ok) continue;
    return 0;
}
