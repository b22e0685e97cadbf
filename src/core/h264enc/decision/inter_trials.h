// What the P and the B decision both do: search for vectors, and put a price on the mode in the macroblock's record.
#pragma once

#include <initializer_list>

#include "core/h264enc/coding/inter_predictor.h"
#include "core/h264enc/coding/residual_coder.h"
#include "core/h264enc/motion/vector_prediction.h"

namespace qre::h264::enc {

/// Halves are searched only if the estimate of quarters comes within so many bits of the whole macroblock's.
inline constexpr int kHalvesMarginBits = 8;

struct FoundMotion : BlockMotion {
    H264EncMV predictor;
    Cost cost = kNoCost;  ///< Of the prediction error, the vector and the reference index.
};

template <class Sample>
class InterTrials {
public:
    explicit InterTrials(H264EncSliceState<Sample>& slice) : slice_(slice), predictor_(slice), coder_(slice) {}

    /// Searches one reference picture for the whole macroblock, from vectors of its neighbours in space and time and
    /// from `extraStart`. Gives up, with nothing, when `accepts` takes the best vector of one of the stages.
    template <class Accept>
    std::optional<FoundMotion> SearchMacroblock(int list, int reference, H264EncMV predictor,
                                                std::optional<H264EncMV> extraStart, Accept accepts) const {
        const H264EncMEParams<Sample> block = BlockFor(kWholeMacroblock, list, reference, predictor);
        block.planes->Prefetch(slice_.current.x, slice_.current.y);
        MotionSearch search(block, slice_.tools.search, slice_.costs);
        SetStartCandidates(search, list, reference, predictor);
        if (extraStart) search.AddStartCandidate(*extraStart);
        search.TryStartCandidates();
        if (accepts(search.BestMV())) return std::nullopt;
        search.SearchWholeSamples();
        if (accepts(search.BestMV())) return std::nullopt;
        search.SubPelRefine();
        if (accepts(search.BestMV())) return std::nullopt;
        return Found(search, kWholeMacroblock, list, reference, predictor);
    }
    FoundMotion SearchMacroblock(int list, int reference, H264EncMV predictor,
                                 std::optional<H264EncMV> extraStart) const;
    /// The same for a partition, from its predictor and `starts`. The record must hold the earlier partitions' motion.
    FoundMotion SearchPartition(Partition partition, int list, int reference,
                                std::initializer_list<H264EncMV> starts) const;

    /// Improves on `best` with what `search` finds in the references from `first` to before `count`. Quick decisions
    /// stop at a reference of the second half that brings no gain.
    template <class Search>
    void SearchReferences(int first, int count, FoundMotion& best, Search search) const {
        for (int reference = first; reference < count; ++reference) {
            const FoundMotion found = search(reference);
            if (found.cost < best.cost) {
                best = found;
            } else if (slice_.tools.quickDecisions && reference > count / 2) {
                return;
            }
        }
    }
    Cost RefIdxCost(int list, int reference) const {
        return slice_.BitCost(RefIdxBits(reference, slice_.references->Count(list)));
    }

    /// Whether `mode` predicts so well that the macroblock can be skipped. If so, the canvases hold its prediction.
    bool CheckSkip(const MacroblockMode& mode);
    /// Whether the record's mode errs little, or about alike, in the four quarters of `area`: the whole macroblock, or
    /// a quadrant that is not cut further.
    bool ErrsEvenly(Partition area) const;

    /// Codes the record's mode as a trial. `kNoCost` if it costs more than `limit`.
    Cost RDCost(bool transform8x8 = false, Cost limit = kNoCost);
    /// Settles the transform size of the record's mode, and returns the cost to hold against intra prediction.
    Cost FinishInterMode(Cost cost);

private:
    H264EncMEParams<Sample> BlockFor(Partition partition, int list, int reference, H264EncMV predictor) const;
    void SetStartCandidates(MotionSearch<Sample>& search, int list, int reference, H264EncMV predictor) const;
    void AddTemporalCandidates(MotionSearch<Sample>& search, int list, int reference) const;
    void AddContinuedCandidates(MotionSearch<Sample>& search, int reference) const;
    FoundMotion Found(const MotionSearch<Sample>& search, Partition partition, int list, int reference,
                      H264EncMV predictor) const;

    H264EncSliceState<Sample>& slice_;
    InterPredictor<Sample> predictor_;
    ResidualCoder<Sample> coder_;
};

}  // namespace qre::h264::enc
