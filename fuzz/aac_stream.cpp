// An ADTS or ADIF stream through the AAC decoder, with SBR and parametric stereo.
#include "fuzz/aac_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kMostFrames = 24;
    if (size == 0) return 0;
    qre::AACDecoderParams params = fuzz::AacParams(data[size - 1]);
    qre::AACDecoder decoder;
    std::ignore = decoder.Init(&params);
    qre::MediaData in(std::span(data, size));
    for (int frame = 0; frame < kMostFrames && fuzz::DecodeAacFrame(decoder, in); ++frame) {
        // Detecting the stream's form has switched parametric stereo off.
        std::ignore = decoder.SetParams(&params);
    }
    return 0;
}
