// Chooses how each macroblock of a P- or S-VOP is predicted.
#pragma once

#include "core/mpeg4/common/warp.h"
#include "core/mpeg4/encoder/motion_search.h"
#include "core/mpeg4/encoder/texture_coder.h"

namespace qre::mpeg4 {

class MotionEstimator {
public:
    /// `field` holds the previous anchor's motion, which supplies candidates until it is replaced. `warp` is null for a
    /// P-VOP.
    /// With a `trial` coder, modes are compared by rate and distortion.
    MotionEstimator(const SearchSettings& settings, MotionField& field, const Warp* warp, TextureCoder* trial)
        : settings_(settings), search_(settings), field_(field), warp_(warp), trial_(trial) {}

    /// False, with the field half done, as soon as more than `intraLimit` macroblocks are better coded intra. `costs`
    /// receives the cost of each macroblock's choice (0 for a skipped one), if it has room for every macroblock.
    bool EstimateMotion(int intraLimit, std::span<int> costs = {});

private:
    static constexpr int kUntried = 1 << 28;
    struct Choice {
        Motion motion;
        int cost = kUntried;
    };

    Choice DecideMacroblock();
    bool CanSkip(const std::array<int, 4>& lumaSads) const;
    Match Search(int block, int zeroSad);
    Choice SearchFourVectors(const std::array<int, 4>& zeroSads);
    Choice SearchFields(const Choice* whole);
    bool PrefersIntra(int interCost) const;
    int BlockSad(int block) const;
    int TrialCost(const Motion& motion);
    int VectorBits(const Motion& motion);
    bool CountsChroma() const { return (settings_.params.meAlgorithm & MPEG4CoreParams::kChromaCost) != 0; }

    SearchSettings settings_;
    MotionSearch search_;
    MotionField& field_;
    const Warp* warp_;
    TextureCoder* trial_;
    MacroblockBuffer warped_{};
    const primitives::BlockCostKernels<uint8_t>& costs_ = primitives::BlockCost<uint8_t>();
    Position at_;
    MacroblockSamples source_;
    MacroblockSamples reference_;  // What a macroblock that is not coded becomes.
};

/// The range for the next P-VOP, given the vectors that the last one used.
SearchRange AdaptFcode(const SearchRange& range, const MotionField& field, int mvPrecision);

}  // namespace qre::mpeg4
