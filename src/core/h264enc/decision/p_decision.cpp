/*
 * Chooses the inter mode of a P macroblock by writing candidates into the macroblock's record
 * itself. The 16x16 search has to come first: it may end the decision with a skip, and it leaves
 * in `wholeVectors_` the vectors from which quarters and halves start. Quarters come next, then
 * their splits, then halves, which draw on the references of the quarters. As each candidate
 * overwrites the record, the best is kept aside and put back at the end. Under quick decisions
 * Intra_16x16 can rule out the partitions, and intra prediction challenges the winner.
 */
#include "core/h264enc/decision/p_decision.h"

#include <cstdlib>

namespace qre::h264::enc {
namespace {

// What the estimates allow for mb_type and sub_mb_type.
constexpr int kHalvesBits = 2;
constexpr int kQuartersBits = 4;
constexpr int kSubHalvesBits = 3;
constexpr int kSubQuartersBits = 5;

bool IsNear(H264EncMV a, H264EncMV b) {
    return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

}  // namespace

template <class Sample>
InterChoice PDecision<Sample>::DecidePMBMode() {
    const CodingTools& tools = slice_.tools;
    const std::optional<FoundMotion> whole = SearchWholeUnlessSkipped();
    if (!whole) return {};
    // `whole->cost` stays an estimate, while `cost` is on the rate-distortion scale if
    // `rdDecision` is set. The scales are not comparable, so the tests of estimates below use
    // `whole->cost`.
    Cost cost = tools.rdDecision ? trials_.RDCost() : whole->cost;

    bool triesPartitions = tools.partitions;
    Cost intraCost = kNoCost;
    if (tools.quickDecisions) {
        if (whole->cost < slice_.qp.goodInterCost) return {trials_.FinishInterMode(cost), whole->cost};
        intraCost = intra_.Intra16x16SelectMode();
        // Partitions are dropped if Intra_16x16 beats the inter estimate by more than the slack.
        // An intra cost of 1000 stretches to 1000 * 269 >> 8 = 1050, so an inter estimate of 1050
        // may still go on and one of 1051 does not.
        triesPartitions =
            triesPartitions && WithSlack(intraCost) >= whole->cost && !trials_.ErrsEvenly(kWholeMacroblock);
    }
    if (triesPartitions) cost = TryPartitions(*whole, cost);
    // Taken before `FinishInterMode` replaces `cost`, as it has to remain an estimate.
    const Cost estimate = tools.rdDecision ? whole->cost : cost;
    cost = trials_.FinishInterMode(cost);
    if (tools.quickDecisions) intra_.ChallengeQuickly(cost, intraCost, 0);
    return {cost, estimate};
}

// Puts the best 16x16 mode into the record; or P_Skip, once the search comes near its vector and that predicts well.
template <class Sample>
std::optional<FoundMotion> PDecision<Sample>::SearchWholeUnlessSkipped() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const MotionNeighbours neighbours(slice_.current, 0, kWholeMacroblock);
    const H264EncMV skipVector = neighbours.GetPSkipMV();
    macroblock.Mode() = MacroblockMode::Inter(Split::None);
    // The skip motion stands in the record while the search runs, because `CheckSkip` is given the
    // record and not the vector at hand.
    macroblock.motion.Set(0, kWholeMacroblock, 0, skipVector);

    bool isSkipRefused = false;
    const auto acceptsSkip = [&](H264EncMV vector) {
        if (isSkipRefused || !IsNear(vector, skipVector)) return false;
        isSkipRefused = !trials_.CheckSkip(macroblock);
        return !isSkipRefused;
    };
    std::optional<FoundMotion> best =
        trials_.SearchMacroblock(0, 0, neighbours.GetMVPredictor(0), std::nullopt, acceptsSkip);
    if (!best) {
        macroblock.type = MacroblockType::Skip;
        return std::nullopt;
    }

    wholeVectors_[0] = best->vector;
    trials_.SearchReferences(1, slice_.references->Count(0), *best, [&](int reference) {
        // Scales the best vector by distance, with index + 1 as the measure: a component of 10 at
        // reference 1 becomes 10 * 3 / 2 = 15 as the start for reference 2.
        const auto stretch = [&](int component) { return component * (reference + 1) / (best->reference + 1); };
        const FoundMotion found = trials_.SearchMacroblock(0, reference, neighbours.GetMVPredictor(reference),
                                                           MakeMV(stretch(best->vector.x), stretch(best->vector.y)));
        wholeVectors_[reference] = found.vector;
        return found;
    });
    macroblock.motion.Set(0, kWholeMacroblock, best->reference, best->vector);
    return best;
}

// Replaces the 16x16 mode in the record by the best partitioned one, if that is better.
template <class Sample>
Cost PDecision<Sample>::TryPartitions(const FoundMotion& whole, Cost wholeCost) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    MacroblockMode best = macroblock.Mode();
    Cost bestCost = wholeCost;
    const auto consider = [&](Cost estimate, Cost rivalEstimate) {
        Cost cost = estimate;
        // A candidate whose estimate exceeds its rival's by more than the slack gets `kNoCost`,
        // which spares the rate-distortion trial and cannot win. On a tie the earlier mode stays.
        if (slice_.tools.rdDecision)
            cost = estimate <= WithSlack(rivalEstimate) ? trials_.RDCost(false, bestCost) : kNoCost;
        if (cost >= bestCost) return;
        best = macroblock.Mode();
        bestCost = cost;
    };

    std::array<Cost, 4> costs{};
    Cost quartersCost =
        SearchQuarters(slice_.tools.allReferences ? slice_.references->Count(0) : whole.reference + 1, costs);
    if (slice_.tools.subPartitions && quartersCost < whole.cost) {
        for (int quadrant = 0; quadrant < 4; ++quadrant)
            quartersCost += SplitQuadrant(quadrant, costs[quadrant]) - costs[quadrant];
    }
    consider(quartersCost, whole.cost);

    if (quartersCost < whole.cost + slice_.BitCost(kHalvesMarginBits)) {
        // A copy, as `SearchHalves` overwrites the motion in the record and the second split still
        // needs the quarters' references.
        const PartitionedMotion quarters = macroblock.motion;
        for (const Split split : {Split::UpperLower, Split::LeftRight})
            consider(SearchHalves(split, quarters), std::max(whole.cost, quartersCost));
    }
    macroblock.Mode() = best;
    return bestCost;
}

template <class Sample>
Cost PDecision<Sample>::SearchQuarters(int referenceCount, std::array<Cost, 4>& costs) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.split = Split::Quarters;
    Cost total = slice_.BitCost(kQuartersBits);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        FoundMotion best;
        trials_.SearchReferences(0, referenceCount, best, [&](int reference) {
            return trials_.SearchPartition(Quadrant(quadrant), 0, reference, {wholeVectors_[reference]});
        });
        // Stored before the next quadrant is searched, because H.264 predicts a vector from
        // neighbours that can include this one.
        macroblock.motion.Set(0, Quadrant(quadrant), best.reference, best.vector);
        costs[quadrant] = best.cost;
        total += best.cost;
    }
    return total;
}

// Halves of a quadrant are tried only if its quarters beat it. Returns its new cost.
template <class Sample>
Cost PDecision<Sample>::SplitQuadrant(int quadrant, Cost cost) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const Partition area = Quadrant(quadrant);
    if (slice_.tools.quickDecisions && trials_.ErrsEvenly(area)) return cost;
    const BlockMotion start = MotionOf(macroblock.motion, area)[0];
    // Every split writes its vectors over the last one's, so the best set is held here. The
    // reference is the same for all splits and needs no copy.
    std::array<H264EncMV, 16> bestVectors = macroblock.motion.vectors[0];
    for (const Split split : {Split::Quarters, Split::UpperLower, Split::LeftRight}) {
        const Cost splitCost = SearchSubPartitions(area, split, start);
        if (splitCost < cost) {
            cost = splitCost;
            bestVectors = macroblock.motion.vectors[0];
            macroblock.subSplits[quadrant] = split;
        } else if (split == Split::Quarters) {
            break;
        }
    }
    macroblock.motion.vectors[0] = bestVectors;
    return cost;
}

template <class Sample>
Cost PDecision<Sample>::SearchSubPartitions(Partition quadrant, Split split, BlockMotion start) {
    const Cost sharedIndexCost = trials_.RefIdxCost(0, start.reference);
    Cost total = sharedIndexCost + slice_.BitCost(split == Split::Quarters ? kSubQuartersBits : kSubHalvesBits);
    for (int index = 0; index < PieceCount(split); ++index) {
        const Partition piece = PieceOf(quadrant, split, index);
        const FoundMotion found = trials_.SearchPartition(piece, 0, start.reference, {start.vector});
        slice_.Macroblock().motion.Set(0, piece, start.reference, found.vector);
        // A found cost includes the reference index, which is sent once per quadrant: with an
        // index cost of 10, halves of 110 and 120 add 100 and 110 to a total that already holds
        // the 10.
        total += found.cost - sharedIndexCost;
    }
    return total;
}

// Each half tries the references that its two quarters chose.
template <class Sample>
Cost PDecision<Sample>::SearchHalves(Split split, const PartitionedMotion& quarters) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.split = split;
    // Clears what `SplitQuadrant` may have left, as halves have no sub-partitions.
    macroblock.subSplits = {};
    Cost total = slice_.BitCost(kHalvesBits);
    for (int index = 0; index < 2; ++index) {
        const Partition half = PieceOf(kWholeMacroblock, split, index);
        FoundMotion best;
        for (int reference = 0; reference < slice_.references->Count(0); ++reference) {
            const bool wasChosen =
                reference == quarters.Reference(0, half) || reference == quarters.refIdx[0][half.LastQuadrant()];
            if (!wasChosen && !slice_.tools.allReferences) continue;
            const FoundMotion found = trials_.SearchPartition(half, 0, reference, {wholeVectors_[reference]});
            if (found.cost < best.cost) best = found;
        }
        macroblock.motion.Set(0, half, best.reference, best.vector);
        total += best.cost;
    }
    return total;
}

// The member templates are defined here, so a further sample type needs its own line to link.
template class PDecision<uint8_t>;
template class PDecision<uint16_t>;

}  // namespace qre::h264::enc
