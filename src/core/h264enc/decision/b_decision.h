// The mode decision of a macroblock in a B slice.
#pragma once

#include "core/h264enc/decision/inter_trials.h"
#include "core/h264enc/decision/intra_decision.h"

namespace qre::h264::enc {

template <class Sample>
class BDecision {
public:
    BDecision(H264EncSliceState<Sample>& slice, IntraDecision<Sample>& intra)
        : slice_(slice), trials_(slice), predictor_(slice), intra_(intra) {}

    /// As `PDecision::DecidePMBMode`.
    InterChoice DecideBMBMode();

private:
    /// The ways to predict one partition: from list 0, from list 1, or from both.
    struct Directions {
        static constexpr int kBoth = 2;

        std::array<FoundMotion, 2> found;
        std::array<Cost, 3> costs{};
        Cost biLumaCost = 0;  // With the vectors, but without chroma and reference indices.

        /// The first of the cheapest, when bi-prediction costs `bothExtra` more.
        int Cheapest(Cost bothExtra = 0) const;
        void Apply(int direction, Partition partition, PartitionedMotion& motion) const;
    };

    struct Candidate {
        MacroblockMode mode;
        Cost estimate = kNoCost;
        std::array<Directions, 4> partitions;
    };

    bool TakesSkip();
    Cost DirectEstimate();
    FoundMotion SearchList(int list) const;
    Directions Combine(Partition partition, const std::array<FoundMotion, 2>& found) const;
    void Consider(const Candidate& candidate);
    Cost TryWholeMacroblock();

    void TryPartitions(Cost wholeEstimate);
    Directions SearchBothLists(Partition partition, const Directions& first, const Directions& second) const;
    Candidate SearchQuarters();
    Candidate SearchHalves(Split split, const Candidate& quarters);

    Cost RefineBiPredMV();
    Cost RefinePartition(Partition partition, const Directions& directions);

    H264EncSliceState<Sample>& slice_;
    InterTrials<Sample> trials_;
    InterPredictor<Sample> predictor_;
    IntraDecision<Sample>& intra_;

    std::optional<MacroblockMode> direct_;
    std::array<Cost, 4> directCosts_{};  // By quadrant.
    Directions whole_;
    Candidate best_;
    Cost bestCost_ = kNoCost;  // In the units that decide.
};

}  // namespace qre::h264::enc
