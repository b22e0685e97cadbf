// An ALS stream through the AAC decoder. The sizes of its configuration are kept small, so that frames are reached.
#include <vector>

#include "fuzz/aac_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr int kMostFrames = 8;
    if (size < 12) return 0;
    const auto masked = [&](int index, int mask) { return static_cast<uint8_t>(data[index] & mask); };
    // clang-format off
    std::vector<uint8_t> stream = {
        'A', 'L', 'S', 0,
        0, masked(0, 3), 0xBB, 0x80,              // sampling frequency
        0, 0, masked(1, 3), data[2],              // samples
        0, masked(3, 3),                          // channels
        masked(4, 0xEF),                          // file type, resolution, floating, byte order
        0, data[5], masked(6, 3),                 // frame length, random access
        masked(7, 0x7C), data[8],                 // tools and order
        masked(9, 0xF8), masked(10, 0x40),        // more tools, RLS-LMS
        0, 0, 0, masked(3, 4), 0, 0, 0, masked(3, 8),  // header and trailer sizes
    };
    // clang-format on
    stream.insert(stream.end(), data + 12, data + size);

    qre::AACDecoderParams params = fuzz::AacParams(data[11]);
    qre::AACDecoder decoder;
    std::ignore = decoder.Init(&params);
    qre::MediaData in{std::span<const uint8_t>(stream)};
    for (int frame = 0; frame < kMostFrames && fuzz::DecodeAacFrame(decoder, in); ++frame) continue;
    return 0;
}
