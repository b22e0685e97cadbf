// The mode decision of a macroblock in a P slice.
#pragma once

#include "core/h264enc/decision/inter_trials.h"
#include "core/h264enc/decision/intra_decision.h"

namespace qre::h264::enc {

template <class Sample>
class PDecision {
public:
    PDecision(H264EncSliceState<Sample>& slice, IntraDecision<Sample>& intra)
        : slice_(slice), trials_(slice), intra_(intra) {}

    /// Leaves the mode in the macroblock's record, and returns the costs of the best inter mode. Only quick decisions
    /// weigh intra prediction as well. After a skip the canvases hold the prediction.
    InterChoice DecidePMBMode();

private:
    std::optional<FoundMotion> SearchWholeUnlessSkipped();
    Cost TryPartitions(const FoundMotion& whole, Cost wholeCost);
    Cost SearchQuarters(int referenceCount, std::array<Cost, 4>& costs);
    Cost SplitQuadrant(int quadrant, Cost cost);
    Cost SearchSubPartitions(Partition quadrant, Split split, BlockMotion start);
    Cost SearchHalves(Split split, const PartitionedMotion& quarters);

    H264EncSliceState<Sample>& slice_;
    InterTrials<Sample> trials_;
    IntraDecision<Sample>& intra_;
    std::array<H264EncMV, kMaxActiveReferences> wholeVectors_;  // By reference.
};

}  // namespace qre::h264::enc
