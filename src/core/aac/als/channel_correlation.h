// Multi-channel coding (ISO/IEC 14496-3, 11.6.8): a channel's residual is predicted from those of other channels.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/syntax/aac/als_specific_config.h"

namespace qre::aac::als {

struct Correlation {
    int master = 0;  ///< a channel that names itself is left as it is
    int timeDifference = 0;
    /// Three around the same sample, then three around the one `timeDifference` later.
    std::array<int32_t, 6> weights{};
};

[[nodiscard]] bool DecodeAlsChannelData(BitReader& bits, const ALSSpecificConfig& config, int channel,
                                        std::vector<Correlation>& correlations);

/// One channel's share of a block position.
struct CorrelatedBlock {
    std::span<const Correlation> correlations;
    std::span<int32_t> residual;
};

/// Restores the residuals of all channels. False when their masters form a cycle.
[[nodiscard]] bool RevertAlsChannelCorrelation(std::span<const CorrelatedBlock> channels);

}  // namespace qre::aac::als
