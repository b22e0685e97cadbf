/*
 * Carries a macroblock through the encoder's loop of transform, quantisation and reconstruction.
 * TransformIntra or TransformInter fills the blocks with coefficients, and Quantize must then turn
 * them into levels in place before Reconstruct scales them back. Inter blocks left out of the
 * pattern keep stale contents, so Reconstruct passes over them.
 */
#include "core/syntax/h26x/block_coder.h"

#include <cstring>

namespace qre::h26x {
namespace {

// A bit for each value other than 0.
uint64_t NonZeroMask(const Coefficients& values) {
    // The product moves the low bit of byte k to bit 56 + k, so the top byte holds one bit for
    // each value. With little-endian loads, byte k is value k of the row.
    constexpr uint64_t kGatherLowBits = 0x0102040810204080;
    std::array<uint8_t, 64> flags;
    for (int i = 0; i < 64; ++i) flags[i] = values[i] != 0 ? 1 : 0;
    uint64_t mask = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t row = 0;
        std::memcpy(&row, &flags[i], sizeof row);
        mask |= row * kGatherLowBits >> 56 << i;
    }
    return mask;
}

}  // namespace

int CodedBlock::Peak(int first) const {
    int16_t peak = first == 0 ? std::max<int16_t>(values_[0], -values_[0]) : 0;
    for (int i = 1; i < 64; ++i) peak = std::max(peak, std::max<int16_t>(values_[i], -values_[i]));
    return peak;
}

// The arithmetic keeps to 16 bits, so that the compiler can vectorise it. Up to 2048, (n + 1) * reciprocal >> 16 is
// exactly n / quant.
void CodedBlock::Quantize(BlockKind kind, int quant, int maxLevel) {
    kind_ = kind;
    quant_ = quant;
    int16_t bias = 0;
    if (kind == BlockKind::Inter) bias = -(quant / 2);
    if (kind == BlockKind::AdvancedIntra) bias = 3 * quant / 4;
    const auto reciprocal = static_cast<uint16_t>(0xFFFF / quant);
    const auto limit = static_cast<int16_t>(maxLevel);
    const int dc = values_[0];
    for (int16_t& value : values_) {
        const int16_t sign = value >> 15;
        // Divides by 2 * quant, the factor 2 by the shift. For Inter at quant 10, -47 gives 47 - 5
        // = 42, half is 22, 22 * 6553 >> 16 is 2, and the sign makes it -2.
        const int16_t magnitude = std::max<int16_t>((value ^ sign) - sign + bias, 0);
        const uint16_t half = (magnitude >> 1) + 1;
        const auto level = static_cast<int16_t>(uint32_t{half} * reciprocal >> 16);
        value = (std::min(level, limit) ^ sign) - sign;
    }
    events_ = NonZeroMask(values_);
    if (kind != BlockKind::Intra) return;
    // The loop has overwritten the DC, hence the saved copy: 1024 becomes 128. Clearing bit 0
    // keeps it out of ForEachEvent, as WriteIntraDc sends it.
    values_[0] = std::clamp((dc + 4) >> 3, 1, 254);
    events_ &= ~uint64_t{1};
}

void CodedBlock::Dequantize(Coefficients& coefficients) const {
    const auto scale = static_cast<int16_t>(2 * quant_);
    // Unless 0, the offset is odd: 9 for quant 10, 11 for 11. Level -2 at quant 10 returns as -40
    // - 9 = -49.
    const auto offset = static_cast<int16_t>(kind_ == BlockKind::AdvancedIntra ? 0 : (quant_ - 1) | 1);
    if (HasEvents()) {
        const Coefficients levels = values_;
        for (int i = 0; i < 64; ++i) {
            const int16_t sign = levels[i] >> 15;
            const int16_t value = levels[i] * scale + (levels[i] != 0 ? (offset ^ sign) - sign : 0);
            coefficients[i] = std::min<int16_t>(std::max<int16_t>(value, -2048), 2047);
        }
    }
    // Must follow the loop, which scales the DC like any other level.
    if (kind_ == BlockKind::Intra) coefficients[0] = 8 * values_[0];
}

void MacroblockCoder::TransformIntra(const Frame& source, Vector mb) {
    for (int block = 0; block < kBlocks; ++block) {
        const Samples samples = source.Block(mb, block);
        dct.forwardSamples(samples.data, samples.stride, blocks[block].Values().data());
    }
}

int MacroblockCoder::TransformInter(const Frame& source, const Frame& prediction, Vector mb, int lumaSad, int quant) {
    constexpr int kLumaSadFactor = 20;
    int pattern = 0;
    // At quant 10, a lumaSad below 200 skips the luma blocks, whose sads keep their earlier
    // values.
    for (int block = lumaSad < kLumaSadFactor * quant ? kLumaBlocks : 0; block < kBlocks; ++block) {
        const Samples a = source.Block(mb, block);
        const Samples b = prediction.Block(mb, block);
        sads[block] = costs.sad[primitives::BlockShape(8, 8)](a.data, a.stride, b.data, b.stride);
        if (sads[block] < kBlockSadFactor * quant) continue;
        dct.forwardDifference(a.data, a.stride, b.data, b.stride, blocks[block].Values().data());
        pattern |= PatternBit(block);
    }
    return pattern;
}

void MacroblockCoder::Reconstruct(Frame& frame, Vector mb, bool intra, int pattern) {
    for (int block = 0; block < kBlocks; ++block) {
        if (!intra && (pattern & PatternBit(block)) == 0) continue;
        blocks[block].Dequantize(residual.blocks[block]);
        residual.Mark(block, blocks[block].HasAc() ? 1 : 0);
    }
    if (intra) return residual.Put(dct, frame, mb);
    residual.Add(dct, frame, mb);
}

}  // namespace qre::h26x
