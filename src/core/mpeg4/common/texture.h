// Texture from levels to samples: inverse quantisation and reconstruction (ISO/IEC 14496-2, 7.4).
#pragma once

#include <cstdlib>

#include "core/mpeg4/common/picture.h"
#include "core/syntax/h263/quantizer.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre::mpeg4 {

using Block = std::array<int16_t, 64>;  ///< In raster order.
using Scan = std::array<uint8_t, 64>;

/// The bit of a block in a coded block pattern.
constexpr int PatternBit(int block) {
    return 32 >> block;
}

/// Table 7-1.
constexpr int DcScaler(int quant, int block) {
    if (quant <= 4) return 8;
    if (block >= 4) return quant <= 24 ? (quant + 13) / 2 : quant - 6;
    if (quant <= 8) return 2 * quant;
    return quant <= 24 ? quant + 8 : 2 * quant - 16;
}

/// 7.4.4: the coefficient for a level other than 0 of an inter block, by the MPEG method.
constexpr int DequantizeWeighted(int level, int weight, int quant) {
    return h263::ClipCoefficient((2 * level + (level < 0 ? -1 : 1)) * weight * quant / 16);
}

/// Turns the levels of an inter block into coefficients.
void DequantizeInter(const VideoObjectLayer& layer, int quant, Block& block);

/// Stores the samples of an intra block with the DC coefficient `dc`, and clears `levels`. Without `hasAc` only the
/// first level may be other than 0.
void ReconstructIntra(const VideoObjectLayer& layer, int quant, int dc, bool hasAc, Block& levels, Samples target);

/// The coefficients of an inter macroblock.
struct Residual {
    /// Adds the coded blocks to the prediction, and clears them.
    void AddTo(const MacroblockSamples& target);

    alignas(32) std::array<Block, kBlockCount> blocks{};
    int pattern = 0;
    bool fieldDct = false;
};

}  // namespace qre::mpeg4
