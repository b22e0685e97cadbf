// The macroblock being coded and the blocks around it (H.264 6.4.8 to 6.4.12).
#pragma once

#include <span>

#include "core/h264enc/picture/macroblock.h"

namespace qre::h264::enc {

/// A 4x4 block of some macroblock; `macroblock` is null when it is not available.
struct H264EncBlockLocation {
    const H264EncMBInfo* macroblock = nullptr;
    int block = 0;  ///< In raster order.
};

/// The macroblocks of one coded frame or field, in the order of their addresses.
struct MacroblockMap {
    std::span<H264EncMBInfo> macroblocks;
    int width = 0;
    bool mbaff = false;

    int AddressOf(int x, int y) const { return mbaff ? 2 * (y / 2 * width + x) + y % 2 : y * width + x; }
};

struct H264EncCurrentMB {
    H264EncMBInfo* info = nullptr;
    int address = 0;
    int x = 0;  ///< In macroblocks.
    int y = 0;  ///< In macroblocks; of its field, for a field macroblock of a macroblock-adaptive frame.

    std::array<H264EncBlockLocation, 4> left;       ///< Of each row of blocks.
    std::array<H264EncBlockLocation, 4> aboveLeft;  ///< Of the first block of each row.
    const H264EncMBInfo* above = nullptr;
    const H264EncMBInfo* aboveRight = nullptr;
    /// In a macroblock-adaptive frame, the top macroblocks of the pairs to the left and above.
    const H264EncMBInfo* leftPair = nullptr;
    const H264EncMBInfo* abovePair = nullptr;

    /// Moves to the macroblock at `newAddress`, whose `field` flag must be settled. Macroblocks before `firstAddress`
    /// belong to other slices.
    void LoadMBInfo(const MacroblockMap& map, int newAddress, int firstAddress);

    H264EncBlockLocation LeftOf(int block) const {
        return (block & 3) != 0 ? H264EncBlockLocation{info, block - 1} : left[block >> 2];
    }
    H264EncBlockLocation AboveOf(int block) const {
        return block >= 4 ? H264EncBlockLocation{info, block - 4} : H264EncBlockLocation{above, block + 12};
    }
    H264EncBlockLocation AboveLeftOf(int block) const {
        return (block & 3) != 0 ? AboveOf(block - 1) : aboveLeft[block >> 2];
    }
    /// Not available where the block there comes later in coding order.
    H264EncBlockLocation AboveRightOf(int block) const {
        constexpr unsigned kBlocksCodedAfterIt = 0b0101'0111'0101'0111;
        if (block == 3) return {aboveRight, 12};
        return (kBlocksCodedAfterIt >> block & 1) != 0 ? AboveOf(block + 1) : H264EncBlockLocation{};
    }

    /// 8.3.1.1, 8.3.2.1: the most probable mode of the 4x4 or 8x8 block that starts at `block`.
    int PredictIntraMode(int block) const;
    /// 7.4.4: the mb_field_decoding_flag of a pair that sends none.
    bool InferPairFieldFlag() const;

private:
    void LoadPairNeighbours(const MacroblockMap& map, int firstAddress);
    H264EncBlockLocation LeftOfSampleRow(int row) const;
};

}  // namespace qre::h264::enc
