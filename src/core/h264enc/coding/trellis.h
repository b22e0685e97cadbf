// Trellis quantisation: the levels of a luma block that cost least in distortion and estimated CABAC bits together.
#pragma once

#include "core/h264enc/coding/quantisers.h"
#include "core/h264enc/syntax/cabac_engine.h"
#include "core/h264enc/syntax/levels.h"

namespace qre::h264::enc {

/// Serves the blocks of one macroblock in coding order, and adapts its level contexts from each to the next. For 8-bit
/// samples only.
class TrellisQuantiser {
public:
    using LevelContexts = std::array<CabacState, 10>;

    /// `contexts` must outlive it.
    TrellisQuantiser(const CabacContexts& contexts, BlockCategory category, bool fieldCoded, bool intra);

    /// Rounds each coefficient up or down. Takes and gives the same as the plain kernels.
    template <int kCount>
    primitives::h264::LevelSummary Quantise(const int16_t* coefficients, const BlockQuantiser<kCount>& quantiser,
                                            int32_t* levels);

private:
    const CabacContexts& contexts_;
    BlockCategory category_;
    bool fieldCoded_;
    bool intra_;
    LevelContexts levelContexts_;
};

}  // namespace qre::h264::enc
