// The quantised coefficients of a macroblock, as the coders hand them to the syntax writers.
#pragma once

#include <array>
#include <cstdint>

namespace qre::h264::enc {

/// The levels of one transform block in scan order. In an AC block position 0 stays empty.
template <int kCount>
struct LevelBlock {
    alignas(32) std::array<int32_t, kCount> levels{};
    uint64_t significant = 0;  ///< Bit i: `levels[i]` is not 0.
};

/// A block counts only if the macroblock's record marks it as coded.
struct LumaLevels {
    LevelBlock<16> dc;
    std::array<LevelBlock<16>, 16> blocks;  ///< In raster order.
    std::array<LevelBlock<64>, 4> blocks8x8;
};

struct ChromaLevels {
    std::array<LevelBlock<16>, 2> dc;
    std::array<LevelBlock<16>, 16> blocks;  ///< Raster block b of a plane is at 8 * plane + b.
};

/// With the values of ctxBlockCat (Table 9-42).
enum class BlockCategory { LumaDc, LumaAc, Luma4x4, ChromaDc, ChromaAc, Luma8x8 };

/// The part of a block that residual_block() codes.
struct ResidualBlock {
    BlockCategory category;
    const int32_t* levels;
    uint64_t significant;
    int size;  ///< maxNumCoeff.

    template <int kCount>
    static ResidualBlock Of(BlockCategory category, const LevelBlock<kCount>& block, bool isCoded, int size = kCount) {
        const int first = category == BlockCategory::LumaAc || category == BlockCategory::ChromaAc ? 1 : 0;
        return {category, block.levels.data() + first, isCoded ? block.significant >> first : 0, size - first};
    }
};

}  // namespace qre::h264::enc
