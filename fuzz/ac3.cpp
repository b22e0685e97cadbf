// The blocks of an AC-3 frame without its CRCs, which mutations would never pass; then the stream through the decoder.
#include <tuple>

#include "core/ac3/ac3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qre::ac3;
    if (size == 0) return 0;
    const std::span stream(data, size);
    qre::AC3DecoderParams params;
    // The last byte picks an output mode from 0 to kOwnChannels inclusive, for the block loop and
    // the decoder alike.
    params.outputMode = data[size - 1] % (kOwnChannels + 1);
    if (const auto header = ParseFrameHeader(stream)) {
        qre::BitReader bits(stream);
        const Bsi bsi = ParseBsi(*header, bits);
        AudioBlock block;
        BlockCoefficients coefficients{};
        int16_t dither = 1;
        // The bit position, block, dither and coefficients live outside the loop, because later
        // blocks build on what earlier ones left. Within a pass the order is fixed: the bit
        // allocation sets how wide the mantissas are that are read next.
        for (int index = 0; index < kBlocks && ParseAudioBlock(bsi, index == 0, bits, block); ++index) {
            AllocateBits(bsi, block);
            DecodeMantissas(bsi, block, LayoutOf(params, bsi).mode, bits, dither, coefficients);
            Downmix(params, bsi, block.dynrng);
        }
    }

    qre::AC3Decoder decoder;
    std::ignore = decoder.Init(&params);
    std::ignore = decoder.GetInfo(&params);
    qre::MediaData in(stream);
    // Sized only after GetInfo, which is handed the same params.
    qre::MediaData out(params.suggestedOutputSize);
    for (int frame = 0; frame < 8; ++frame) std::ignore = decoder.GetFrame(&in, &out);
    return 0;
}
