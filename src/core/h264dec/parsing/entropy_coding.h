// What the two entropy coders have in common: the values that they give, and what they are told about a block.
#pragma once

#include "core/syntax/h264/slice_header.h"

namespace qre::h264 {

/// Table 9-42: ctxBlockCat.
enum class BlockCategory { LumaDc, LumaAc, Luma4x4, ChromaDc, ChromaAc, Luma8x8 };

/// The values of mb_type (Tables 7-11, 7-13 and 7-14) that both coders know by name.
inline constexpr int kMbTypeIntraBlocks = 0;
inline constexpr int kMbTypePcm = 25;

constexpr int FirstIntraMbType(SliceType type) {
    return type == SliceType::P ? 5 : type == SliceType::B ? 23 : 0;
}

/// What `ReadIntraMode` gives for a block whose mode is the predicted one.
inline constexpr int kPredictedMode = -1;

/// Where levels go, and how they are scaled on the way (8.5.12.1). The block is all zeros before.
template <class Coefficient>
struct BlockTarget {
    Coefficient* block;
    const uint8_t* scan;    ///< The place in `block` of each level that is sent.
    const uint16_t* scale;  ///< By place; a factor of 64 with a `shift` of 0 leaves a level as it is.
    int shift;

    /// Values that no conforming stream has wrap around.
    void Put(int index, int level) const {
        const int place = scan[index];
        const uint32_t scaled = static_cast<uint32_t>(level) * (uint32_t{scale[place]} << shift) + 32;
        block[place] = static_cast<Coefficient>(static_cast<int32_t>(scaled) >> 6);
    }
};

/// A block and the counts of coefficients to its left and above it, either of which may be `kCountUnavailable`.
struct BlockSurroundings {
    int length;  ///< maxNumCoeff.
    int leftCount;
    int topCount;
};

}  // namespace qre::h264
