// The two entropy codes of the residual (ISO/IEC 14496-3, 11.6.6): Rice codes and block Gilbert-Moore codes.
#pragma once

#include <cstdint>
#include <span>

#include "bitstream/bit_reader.h"

namespace qre::aac::als {

inline constexpr int kMaxRiceParameter = 32;

/// The ones before the next zero, which is consumed too.
uint32_t ReadUnary(BitReader& bits);

/// A signed value; `parameter` is 0 to `kMaxRiceParameter`.
int32_t DecodeAlsRice(BitReader& bits, int parameter);

/// A stretch of the residual with one code.
struct SubBlock {
    std::span<int32_t> residual;
    int parameter = 0;  ///< s
    int model = 0;      ///< sx, for BGMC
};

/// One arithmetic code for the upper bits of all sub-blocks of a block of `blockLength`, then their lower bits.
void DecodeAlsBgmcBlock(BitReader& bits, int blockLength, std::span<const SubBlock> subBlocks);

}  // namespace qre::aac::als
