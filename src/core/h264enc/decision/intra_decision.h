// The choice among the kinds of intra prediction, and their challenge to an inter candidate.
#pragma once

#include "core/h264enc/decision/intra_blocks.h"

namespace qre::h264::enc {

/// What an estimate adds for the longer mb_type of an intra macroblock in a B slice.
inline constexpr int kIntraHandicapBits = 9;

template <class Sample>
class IntraDecision {
public:
    explicit IntraDecision(H264EncSliceState<Sample>& slice)
        : slice_(slice), coder_(slice), blocks4x4_(slice), blocks8x8_(slice) {}

    /// Decides a macroblock of an I slice.
    void DecideIntraMBMode();
    /// Makes the macroblock intra if that costs less than the inter mode that its record holds.
    void Challenge(const InterChoice& inter);
    /// The same in two steps, for the quick decisions: the cost of Intra_16x16, and the rest. The record stays inter
    /// in between. `handicap` is added to every intra cost.
    Cost Intra16x16SelectMode();
    void ChallengeQuickly(Cost interCost, Cost cost16x16, Cost handicap);
    /// The simpler rule of adaptive frames, without Intra_8x8; `interCost` is `kNoCost` in an I slice.
    void ChallengeInPair(Cost interCost);

    /// Codes the intra macroblock that was decided.
    void CodeIntraMB();

private:
    struct Choice {
        Cost cost;
        MacroblockType type = MacroblockType::Intra16x16;
        bool transform8x8 = false;
    };

    bool HasEdges(int threshold) const;
    Choice BestOfAllSizes(Cost cost16x16, bool alwaysTry4x4);
    void Adopt(const Choice& choice);

    void Predict16x16(int mode);
    Cost Intra16x16RdCost(int mode, bool withChromaHeader);
    void PredictChroma(int mode);
    Cost IntraChromaSelectMode();
    Cost IntraChromaSelectModeRD();

    H264EncSliceState<Sample>& slice_;
    ResidualCoder<Sample> coder_;
    IntraBlockDecision<Sample, 4> blocks4x4_;
    IntraBlockDecision<Sample, 8> blocks8x8_;
};

}  // namespace qre::h264::enc
