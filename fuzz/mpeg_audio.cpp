// An MPEG audio stream of any layer through the decoder.
#include <algorithm>
#include <tuple>
#include <vector>

#include "core/mpegaudio/decoder/mp3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kMostFrames = 24;
    qre::MP3DecoderParams params;
    params.lfeUpsampleMode = static_cast<int>(size % 2);
    qre::MP3Decoder decoder;
    std::ignore = decoder.Init(&params);
    std::ignore = decoder.GetInfo(&params);
    // With its header repeated at the end, a single frame is accepted too.
    std::vector<uint8_t> stream(data, data + size);
    stream.insert(stream.end(), data, data + std::min(size, qre::mpegaudio::kHeaderBytes));
    qre::MediaData in{std::span<const uint8_t>(stream)};
    // Or the data end the stream, so that a last frame needs no header after it.
    in.endsStream = (size / 2) % 2 == 1;
    qre::MediaData out(params.suggestedOutputSize);
    for (int frame = 0; frame < kMostFrames; ++frame) {
        if (Failed(decoder.GetFrame(&in, &out))) break;
    }
    return 0;
}
