// An AudioSpecificConfig and raw access units through the AAC decoder, which is the only way to BSAC.
#include <algorithm>
#include <array>

#include "fuzz/aac_decoding.h"

namespace {

void Decode(std::span<const uint8_t> config, std::span<const uint8_t> units, uint8_t choice) {
    qre::MediaData configData(config);
    qre::AACDecoderParams params = fuzz::AacParams(choice);
    params.inputInfo.streamType = qre::AudioStreamType::AacMp4;
    params.initialData = &configData;
    qre::AACDecoder decoder;
    if (qre::Failed(decoder.Init(&params))) return;

    // Each unit follows its size, in two bytes, big-endian, so that seeds hold whole real access units.
    for (int count = 0; count < 4 && units.size() >= 2; ++count) {
        const size_t size = std::min<size_t>(units.size() - 2, size_t{units[0]} << 8 | units[1]);
        qre::MediaData in(units.subspan(2, size));
        units = units.subspan(2 + size);
        fuzz::DecodeAacFrame(decoder, in);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const std::span input(data, size);
    Decode(input, input.subspan(size / 2), data[size - 1]);

    // Object type 22 at any rate, with one channel or two.
    const std::array<uint8_t, 3> bsac = {static_cast<uint8_t>(0xB0 | (data[0] & 7)),
                                         static_cast<uint8_t>((data[0] & 0x80) | ((data[0] & 8) != 0 ? 0x10 : 0x08))};
    Decode(bsac, input.subspan(2), data[1]);
    return 0;
}
