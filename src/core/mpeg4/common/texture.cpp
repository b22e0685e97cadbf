/*
 * Turns quantised levels into coefficients and these into samples. The layer selects one of two
 * methods: a uniform step, or weighting matrices followed by mismatch control. Intra blocks
 * overwrite the target, while a Residual is added to a prediction that must already be there.
 */
#include "core/mpeg4/common/texture.h"

#include <cstring>

#include "primitives/block8x8/dct.h"

namespace qre::mpeg4 {
namespace {

// 7.4.4.2 for a whole block, in 16 bits and without branches, so that it vectorises.
void DequantizeUniform(int quant, Block& block) {
    const auto step = static_cast<int16_t>(2 * quant);
    // The offset is the quantiser made odd: at 5, level 3 gives 3 * 10 + 5 = 35; at 4 the offset
    // is 3.
    const auto offset = static_cast<int16_t>((quant - 1) | 1);
    // A level at this limit already dequantises beyond 2048, so clamping changes no result but
    // keeps the product within 16 bits. The quantiser must not be 0.
    const auto limit = static_cast<int16_t>(1024 / quant + 1);
    for (int16_t& value : block) {
        const int16_t level = std::min(std::max(value, static_cast<int16_t>(-limit)), limit);
        const auto scaled = static_cast<int16_t>(level * step + (level > 0 ? offset : 0) - (level < 0 ? offset : 0));
        value = std::min<int16_t>(std::max<int16_t>(scaled, -2048), 2047);
    }
}

// 7.4.4.5.
void ControlMismatch(Block& block) {
    // Starting from 1 leaves the low bit set when the sum of the coefficients is even, and then
    // the last coefficient has its low bit flipped to make the sum odd.
    int16_t parity = 1;
    for (const int16_t value : block) parity = static_cast<int16_t>(parity ^ value);
    block[63] = static_cast<int16_t>(block[63] ^ (parity & 1));
}

}  // namespace

void DequantizeInter(const VideoObjectLayer& layer, int quant, Block& block) {
    if (!layer.mpegQuantiser) return DequantizeUniform(quant, block);
    for (size_t i = 0; i < 64; ++i) {
        // A zero must be skipped, as DequantizeWeighted would turn it into a value of sign +1.
        if (block[i] != 0)
            block[i] = static_cast<int16_t>(DequantizeWeighted(block[i], layer.nonIntraMatrix[i], quant));
    }
    ControlMismatch(block);
}

void ReconstructIntra(const VideoObjectLayer& layer, int quant, int dc, bool hasAc, Block& levels, Samples target) {
    // A block with DC alone is flat, so a transform is not needed: a `dc` of 1024 fills it with
    // 128. The matrix method is excluded because mismatch control can change the last coefficient.
    if (!hasAc && !layer.mpegQuantiser) {
        for (int y = 0; y < 8; ++y) std::memset(target.At(0, y).origin, std::clamp((dc + 4) >> 3, 0, 255), 8);
        levels[0] = 0;
        return;
    }
    if (layer.mpegQuantiser) {
        for (size_t i = 0; i < 64; ++i) {
            levels[i] = static_cast<int16_t>(h263::ClipCoefficient(levels[i] * layer.intraMatrix[i] * quant / 8));
        }
    } else {
        DequantizeUniform(quant, levels);
    }
    // `dc` is already a coefficient and replaces whatever the loop above made of the first level.
    // Mismatch control has to follow, since the DC counts in its sum.
    levels[0] = static_cast<int16_t>(dc);
    if (layer.mpegQuantiser) ControlMismatch(levels);
    primitives::Dct().inversePut(levels.data(), target.origin, target.stride);
}

void Residual::AddTo(const MacroblockSamples& target) {
    if (pattern == 0) return;
    const auto inverseAdd = primitives::Dct().inverseAdd;
    for (int block = 0; block < kBlockCount; ++block) {
        // Blocks outside the pattern are left alone, both in the target and in `blocks`.
        if ((pattern & PatternBit(block)) == 0) continue;
        const Samples samples = target.Block(block, fieldDct);
        inverseAdd(blocks[block].data(), samples.origin, samples.stride);
    }
}

}  // namespace qre::mpeg4
