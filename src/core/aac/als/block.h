// One block of one channel: its syntax, block_data (ISO/IEC 14496-3, 11.5), and its predictors (11.6.3 and 11.6.4).
#pragma once

#include <array>
#include <vector>

#include "core/aac/als/channel_correlation.h"
#include "core/aac/als/rls_lms.h"
#include "core/syntax/aac/als_specific_config.h"

namespace qre::aac::als {

struct Block {
    int start = 0;  ///< in the frame
    int length = 0;
    bool randomAccess = false;  ///< uses no earlier samples

    bool isConstant = false;    ///< its residual holds its samples
    bool isDifference = false;  ///< codes the second channel of a pair minus the first
    int shift = 0;              ///< low bits that are 0 in all its samples
    std::vector<int32_t> parcor;
    int ltpLag = 0;  ///< 0 without long-term prediction
    std::array<int32_t, 5> ltpGains{};
    RlsLmsParameters rlsLms;
    std::vector<Correlation> correlations;
};

/// Reads a block whose position is filled in and whose `rlsLms` holds the parameters so far. `residual` has its length.
[[nodiscard]] bool DecodeAlsBlockData(BitReader& bits, const ALSSpecificConfig& config, Block& block,
                                      std::span<int32_t> residual);

/// Adds the long-term prediction to the residual, if the block has one.
void AlsLongTermSynthesis(const Block& block, std::span<int32_t> residual);

/// Writes the block's `samples`, before which lie as many earlier samples as it has coefficients.
void AlsShortTermSynthesis(const Block& block, std::span<const int32_t> residual, int32_t* samples);

}  // namespace qre::aac::als
