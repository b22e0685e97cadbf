/*
 * Chooses how a macroblock of a B slice is predicted. A skip is looked for first; failing that,
 * the best of direct and 16x16 prediction becomes `best_`, and quarters and halves may challenge
 * it, each search starting from vectors found by the one before. Two measures run side by side:
 * estimates, which are cheap and steer what is tried, and `bestCost_`, which decides and is a
 * rate-distortion cost under `rdDecision`. The macroblock's record is the workspace of the trials,
 * so the chosen mode has to be put back before other steps read it.
 */
#include "core/h264enc/decision/b_decision.h"

#include "core/h264enc/motion/direct_prediction.h"

namespace qre::h264::enc {
namespace {

// What the estimates allow for mb_type and sub_mb_type.
constexpr int kDirectBits = 1;
// Indexed by direction: list 0, list 1, both. The same figures serve for the whole macroblock and
// for a quarter.
constexpr std::array<int, 3> kDirectionBits = {3, 3, 5};
constexpr int kQuartersBits = 9;
// Indexed by the direction of the first half, then of the second: list 0 followed by list 1 takes
// 7 bits, list 0 twice takes 5.
constexpr std::array<std::array<int, 3>, 3> kHalvesBits = {{{5, 7, 7}, {7, 5, 7}, {9, 9, 9}}};

// In quarter samples: no move, then the eight neighbours.
constexpr std::array<H264EncMV, 9> kRefinementOffsets = {
    {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};

}  // namespace

template <class Sample>
int BDecision<Sample>::Directions::Cheapest(Cost bothExtra) const {
    // Ties go to list 0 before list 1, and to a single list before both. Costs of 100, 90 and 88
    // give both lists when `bothExtra` is 0, but list 1 when it is 3, since 91 is not below 90.
    const int single = costs[1] < costs[0];
    return costs[kBoth] + bothExtra < costs[single] ? kBoth : single;
}

template <class Sample>
void BDecision<Sample>::Directions::Apply(int direction, Partition partition, PartitionedMotion& motion) const {
    // Both lists are written each time, the unused one with default motion, so nothing remains of
    // a direction applied earlier to the same mode.
    for (int list = 0; list < 2; ++list) {
        const BlockMotion used = direction == 1 - list ? FoundMotion{} : found[list];
        motion.Set(list, partition, used.reference, used.vector);
    }
}

template <class Sample>
InterChoice BDecision<Sample>::DecideBMBMode() {
    const CodingTools& tools = slice_.tools;
    if (TakesSkip()) return {};
    const Cost wholeEstimate = TryWholeMacroblock();
    // The last trial may have left a losing mode in the record, which `ErrsEvenly` and
    // `FinishInterMode` read.
    slice_.Macroblock().Mode() = best_.mode;

    const Cost handicap = slice_.BitCost(kIntraHandicapBits);
    bool triesPartitions = tools.partitions;
    Cost intraCost = kNoCost;
    if (tools.quickDecisions) {
        // A whole macroblock this good ends the decision before any intra or partition trial.
        if (wholeEstimate < slice_.qp.goodInterCost) return {trials_.FinishInterMode(bestCost_), wholeEstimate};
        intraCost = intra_.Intra16x16SelectMode();
        // Partitions are worth a search only if inter prediction is not clearly behind intra, and
        // if the error differs between the quarters, so that separate vectors could help.
        triesPartitions = triesPartitions && wholeEstimate <= WithSlack(intraCost + handicap) &&
                          !trials_.ErrsEvenly(kWholeMacroblock);
    }
    if (triesPartitions) TryPartitions(wholeEstimate);

    const Cost chosen = tools.refineBiPrediction ? RefineBiPredMV() : bestCost_;
    // Under `rdDecision` the chosen cost is in other units, so the estimate handed back is that of
    // the whole macroblock.
    const Cost estimate = tools.rdDecision ? wholeEstimate : chosen;
    const Cost cost = trials_.FinishInterMode(chosen);
    if (tools.quickDecisions) intra_.ChallengeQuickly(cost, intraCost, handicap);
    return {cost, estimate};
}

template <class Sample>
bool BDecision<Sample>::TakesSkip() {
    const bool spatial = slice_.picture.header.direct_spatial_mv_pred_flag;
    // The direct mode not in use is checked only to count the skips it would have allowed. It goes
    // first because each check predicts into the canvas, which must end up with the mode in use.
    if (slice_.tools.adaptiveDirect) {
        const auto other = GetDirectMode(slice_.picture, *slice_.references, slice_.current, !spatial);
        slice_.directSkips[!spatial] += other && trials_.CheckSkip(*other);
    }
    direct_ = GetDirectMode(slice_.picture, *slice_.references, slice_.current, spatial);
    // Even when no skip is possible, `direct_` stays set for the later steps, which try it as a
    // candidate and as a start vector.
    if (!direct_ || !trials_.CheckSkip(*direct_)) return false;
    ++slice_.directSkips[spatial];
    slice_.Macroblock().Mode() = *direct_;
    slice_.Macroblock().type = MacroblockType::Skip;
    return true;
}

template <class Sample>
Cost BDecision<Sample>::DirectEstimate() {
    predictor_.PredictInterLuma(*direct_);
    if (slice_.tools.chromaInCosts) predictor_.PredictInterChroma(*direct_);
    const int chromaRows = slice_.format.ChromaRows() / 2;
    // The total pays for one direct type, while each entry of `directCosts_` pays for its own,
    // since `SearchQuarters` may take quadrants one by one. Four quadrants of cost 50 give 200
    // plus one bit here, and 50 plus one bit in each entry.
    Cost total = slice_.BitCost(kDirectBits);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int block = Quadrant(quadrant).FirstBlock();
        Cost cost = slice_.Estimate(8, 8, slice_.source.Luma(block), slice_.luma.Block(block), slice_.kCanvasStride);
        const auto chromaOffset = [&](int stride) {
            return (quadrant >> 1) * chromaRows * stride + 4 * (quadrant & 1);
        };
        for (int plane = 0; plane < 2 && slice_.tools.chromaInCosts; ++plane) {
            cost +=
                slice_.Estimate(4, chromaRows, slice_.source.Chroma(plane) + chromaOffset(slice_.kSourceStride),
                                slice_.chroma.Plane(plane) + chromaOffset(slice_.kCanvasStride), slice_.kCanvasStride);
        }
        directCosts_[quadrant] = cost + slice_.BitCost(kDirectBits);
        total += cost;
    }
    return total;
}

template <class Sample>
FoundMotion BDecision<Sample>::SearchList(int list) const {
    const MotionNeighbours neighbours(slice_.current, list, kWholeMacroblock);
    FoundMotion best;
    trials_.SearchReferences(0, slice_.references->Count(list), best, [&](int reference) {
        std::optional<H264EncMV> directVector;
        // The direct vector is a useful start only in the reference it points into.
        if (direct_ && direct_->motion.refIdx[list][0] == reference) directVector = direct_->motion.vectors[list][0];
        return trials_.SearchMacroblock(list, reference, neighbours.GetMVPredictor(reference), directVector);
    });
    return best;
}

// Bi-prediction is not searched for: it takes the best of each list.
template <class Sample>
auto BDecision<Sample>::Combine(Partition partition, const std::array<FoundMotion, 2>& found) const -> Directions {
    // Luma with both vectors is kept apart from chroma and reference indices, because
    // `RefinePartition` moves only vectors and compares luma costs. The single-list costs come
    // complete from the searches.
    const BiMotion motion = {found[0], found[1]};
    alignas(32) std::array<Sample, 256> prediction;
    predictor_.PredictLuma(partition, motion, prediction.data(), 16);
    Cost lumaCost = slice_.Estimate(4 * partition.width, 4 * partition.height,
                                    slice_.source.Luma(partition.FirstBlock()), prediction.data(), 16);
    Cost otherCost = slice_.tools.chromaInCosts ? predictor_.ChromaCost(partition, motion) : 0;
    for (int list = 0; list < 2; ++list) {
        lumaCost += slice_.BitCost(MVDBits(found[list].vector, found[list].predictor));
        otherCost += trials_.RefIdxCost(list, found[list].reference);
    }
    return {found, {found[0].cost, found[1].cost, lumaCost + otherCost}, lumaCost};
}

template <class Sample>
void BDecision<Sample>::Consider(const Candidate& candidate) {
    // The best cost so far is the limit of the rate-distortion trial, so a hopeless candidate is
    // dropped early. A tie keeps the earlier candidate, which makes the order of the calls matter,
    // and a loser stays in the record.
    Cost cost = candidate.estimate;
    if (slice_.tools.rdDecision) {
        slice_.Macroblock().Mode() = candidate.mode;
        cost = trials_.RDCost(false, bestCost_);
    }
    if (cost >= bestCost_) return;
    best_ = candidate;
    bestCost_ = cost;
}

// Makes the best of direct and 16x16 prediction `best_`, and returns the lowest of their estimates.
template <class Sample>
Cost BDecision<Sample>::TryWholeMacroblock() {
    // The object keeps its members between macroblocks, so the old best must go before the first
    // `Consider`.
    bestCost_ = kNoCost;
    Cost lowestEstimate = direct_ ? DirectEstimate() : kNoCost;
    if (direct_) Consider({*direct_, lowestEstimate});

    whole_ = Combine(kWholeMacroblock, {SearchList(0), SearchList(1)});
    Candidate candidate = {.mode = MacroblockMode::Inter(Split::None), .partitions = {whole_}};
    for (int direction = 0; direction <= Directions::kBoth; ++direction) {
        whole_.Apply(direction, kWholeMacroblock, candidate.mode.motion);
        candidate.estimate = whole_.costs[direction] + slice_.BitCost(kDirectionBits[direction]);
        // Tracked apart from the winner, as the candidate with the lowest rate-distortion cost
        // need not have the lowest estimate.
        lowestEstimate = std::min(lowestEstimate, candidate.estimate);
        Consider(candidate);
    }
    return lowestEstimate;
}

// Updates `best_` and puts its mode into the record.
template <class Sample>
void BDecision<Sample>::TryPartitions(Cost wholeEstimate) {
    // Quarters come first because the halves start from their vectors. Halves are tried only if
    // the quarters come close to the whole macroblock or beat it.
    const Candidate quarters = SearchQuarters();
    Consider(quarters);
    if (quarters.estimate < wholeEstimate + slice_.BitCost(kHalvesMarginBits)) {
        // The order settles ties.
        const bool leftRightFirst = slice_.tools.rdDecision;
        Consider(SearchHalves(leftRightFirst ? Split::LeftRight : Split::UpperLower, quarters));
        Consider(SearchHalves(leftRightFirst ? Split::UpperLower : Split::LeftRight, quarters));
    }
    slice_.Macroblock().Mode() = best_.mode;
}

// In the references that won for the whole macroblock, starting from the vectors of two earlier searches.
template <class Sample>
auto BDecision<Sample>::SearchBothLists(Partition partition, const Directions& first, const Directions& second) const
    -> Directions {
    const auto search = [&](int list) {
        return trials_.SearchPartition(partition, list, whole_.found[list].reference,
                                       {first.found[list].vector, second.found[list].vector});
    };
    return Combine(partition, {search(0), search(1)});
}

template <class Sample>
auto BDecision<Sample>::SearchQuarters() -> Candidate {
    // Each quadrant's motion goes into the record before the next is searched, because the next
    // vector predictor may depend on it.
    MacroblockMode& mode = slice_.Macroblock();
    mode = MacroblockMode::Inter(Split::Quarters);
    Candidate candidate = {.estimate = slice_.BitCost(kQuartersBits)};
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        Directions& directions = candidate.partitions[quadrant];
        directions = SearchBothLists(Quadrant(quadrant), whole_, whole_);
        // Both lists take 5 bits against 3 for either single list, so bi-prediction must win by
        // more than 2 bits.
        const int direction =
            directions.Cheapest(slice_.BitCost(kDirectionBits[Directions::kBoth] - kDirectionBits[0]));
        const Cost cost = directions.costs[direction] + slice_.BitCost(kDirectionBits[direction]);
        if (direct_ && directCosts_[quadrant] < cost) {
            mode.TakeQuadrant(quadrant, *direct_);
            candidate.estimate += directCosts_[quadrant];
        } else {
            directions.Apply(direction, Quadrant(quadrant), mode.motion);
            candidate.estimate += cost;
        }
    }
    candidate.mode = mode;
    return candidate;
}

template <class Sample>
auto BDecision<Sample>::SearchHalves(Split split, const Candidate& quarters) -> Candidate {
    MacroblockMode& mode = slice_.Macroblock();
    mode = MacroblockMode::Inter(split);
    // The default estimate is `kNoCost`, which the sums below must not start from.
    Candidate candidate = {.estimate = 0};
    std::array<int, 2> chosen{};
    for (int index = 0; index < 2; ++index) {
        const Partition half = PieceOf(kWholeMacroblock, split, index);
        Directions& directions = candidate.partitions[index];
        // The starts are the vectors of the quadrants at the two ends of the half, such as 0 and 1
        // for the upper one.
        directions =
            SearchBothLists(half, quarters.partitions[half.FirstQuadrant()], quarters.partitions[half.LastQuadrant()]);
        // No type bits are weighed here, since they depend on the pair of directions and are added
        // once both are known.
        chosen[index] = directions.Cheapest();
        directions.Apply(chosen[index], half, mode.motion);
        candidate.estimate += directions.costs[chosen[index]];
    }
    candidate.estimate += slice_.BitCost(kHalvesBits[chosen[0]][chosen[1]]);
    candidate.mode = mode;
    return candidate;
}

// Moves the two vectors of each bi-predicted partition of the record's mode together. Returns its new cost.
template <class Sample>
Cost BDecision<Sample>::RefineBiPredMV() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    Cost gain = 0;
    for (int index = 0; index < PieceCount(macroblock.split); ++index) {
        const Partition partition = PieceOf(kWholeMacroblock, macroblock.split, index);
        if (macroblock.SendsMotion(0, partition) && macroblock.SendsMotion(1, partition))
            gain += RefinePartition(partition, best_.partitions[index]);
    }
    // Without `rdDecision` the gain is in the units of `bestCost_` and can simply be taken off.
    // Otherwise the moved vectors need a new trial, and the old motion returns if that costs more.
    if (gain == 0 || !slice_.tools.rdDecision) return bestCost_ - gain;
    const Cost cost = trials_.RDCost(false, bestCost_);
    if (cost > bestCost_) macroblock.motion = best_.mode.motion;
    return std::min(cost, bestCost_);
}

// Tries all pairs of vectors within a quarter sample, and returns what the best one gains.
template <class Sample>
Cost BDecision<Sample>::RefinePartition(Partition partition, const Directions& directions) {
    struct Trial {
        alignas(32) std::array<Sample, 256> block;
        H264EncMV vector;
        Cost vectorCost;
    };
    // Each list is predicted once per offset, 18 blocks in all, which the loops below combine into
    // 81 pairs.
    std::array<std::array<Trial, kRefinementOffsets.size()>, 2> trials;
    for (int list = 0; list < 2; ++list) {
        const FoundMotion& found = directions.found[list];
        for (size_t i = 0; i < kRefinementOffsets.size(); ++i) {
            Trial& trial = trials[list][i];
            trial.vector = found.vector + kRefinementOffsets[i];
            trial.vectorCost = slice_.BitCost(MVDBits(trial.vector, found.predictor));
            predictor_.GetRefBlock(partition, list, {found.reference, trial.vector}, trial.block.data(), 16);
        }
    }
    // The weight is worked out once from the found motion and serves for all pairs, whose
    // references stay the same.
    const int weight = predictor_.Weight({directions.found[0], directions.found[1]});
    const Sample* source = slice_.source.Luma(partition.FirstBlock());
    // Only a pair strictly better than the start is written to the record, so the gain is never
    // negative and 0 means that nothing moved.
    Cost best = directions.biLumaCost;
    for (const Trial& first : trials[0]) {
        for (const Trial& second : trials[1]) {
            // Combining overwrites its output, and `first.block` is needed again for the next
            // pair.
            alignas(32) std::array<Sample, 256> combined = first.block;
            predictor_.CombineBiPrediction(partition, weight, second.block.data(), combined.data(), 16);
            const Cost cost = first.vectorCost + second.vectorCost +
                              slice_.Estimate(4 * partition.width, 4 * partition.height, source, combined.data(), 16);
            if (cost >= best) continue;
            best = cost;
            slice_.Macroblock().motion.Set(0, partition, directions.found[0].reference, first.vector);
            slice_.Macroblock().motion.Set(1, partition, directions.found[1].reference, second.vector);
        }
    }
    return directions.biLumaCost - best;
}

// The definitions are in this source file, so both sample widths have to be instantiated here.
template class BDecision<uint8_t>;
template class BDecision<uint16_t>;

}  // namespace qre::h264::enc
