/*
 * Provides the trials from which an inter mode is chosen: motion searches, the check for a skip,
 * the rate-distortion cost of the mode in the record, and the choice of transform size. A search
 * gathers start vectors from the predictor, from neighbours and from motion already known for
 * other pictures, then refines the best of them. The trials predict into the slice's canvas and
 * several take the mode from the macroblock's record, so each overwrites the prediction that the
 * one before left there.
 */
#include "core/h264enc/decision/inter_trials.h"

namespace qre::h264::enc {
namespace {

// The list-0 vector of a block, stretched by the ratio of its reference.
H264EncMV ScaledVector(const H264EncMBInfo& macroblock, int block, const PictureContext::DistanceRatios& ratios) {
    const H264EncMV vector = macroblock.motion.vectors[0][block];
    // Entry 0 is for a block without a reference, whose index is -1. In a field macroblock the
    // index counts fields, and the shift turns it into one of frames.
    const int64_t ratio = ratios[1 + (macroblock.motion.refIdx[0][QuadrantOf(block)] >> macroblock.field)];
    // Ratios are in 1/256, and 128 rounds to the nearest: a component of 10 at ratio 128 gives
    // 1408 >> 8, which is 5. The 64-bit ratio keeps the product from overflowing.
    return MakeMV(static_cast<int>((vector.x * ratio + 128) >> 8), static_cast<int>((vector.y * ratio + 128) >> 8));
}

}  // namespace

template <class Sample>
H264EncMEParams<Sample> InterTrials<Sample>::BlockFor(Partition partition, int list, int reference,
                                                      H264EncMV predictor) const {
    // Partitions are measured in units of 4 samples and macroblocks in 16. The reference pointer
    // is the place of the zero vector: for macroblock (2, 1) and a partition at (2, 0), that is
    // row 16, column 40.
    const ReferencePlanes<Sample>& planes = slice_.PlanesOf(list, reference);
    const PictureView<Sample>& view = planes.View();
    const H264EncCurrentMB& current = slice_.current;
    return {
        .source = slice_.source.Luma(partition.FirstBlock()),
        .sourceStride = slice_.kSourceStride,
        .reference = view.luma + (16 * current.y + 4 * partition.y) * view.stride + 16 * current.x + 4 * partition.x,
        .referenceStride = view.stride,
        .planes = &planes,
        .width = 4 * partition.width,
        .height = 4 * partition.height,
        .predictor = predictor,
        .lambda = slice_.qp.lambda,
        .limits = VectorLimits(current.x, current.y, planes.Format())};
}

template <class Sample>
void InterTrials<Sample>::SetStartCandidates(MotionSearch<Sample>& search, int list, int reference,
                                             H264EncMV predictor) const {
    const H264EncCurrentMB& current = slice_.current;
    // In a field macroblock, `y` counts pairs and the lowest bit of the address picks the one
    // within the pair: `y` 3 with an odd address gives row 7.
    const int row = slice_.Macroblock().field ? 2 * current.y + current.address % 2 : current.y;
    search.AddStartCandidate(predictor);
    search.AddStartCandidate(
        PictureShare(slice_.frame.analysedVectors, slice_.picture.parity)[row * slice_.picture.map.width + current.x]);
    search.AddStartCandidate({});
    for (const H264EncBlockLocation at :
         {current.AboveOf(0), current.left[0], current.aboveLeft[0], current.AboveRightOf(3)}) {
        // The neighbour's vector is taken whatever reference it uses. A poor start costs a
        // comparison but cannot make the result wrong.
        if (at.macroblock != nullptr) search.AddStartCandidate(at.macroblock->motion.vectors[list][at.block]);
    }
    if (!slice_.IsFieldCoded()) AddTemporalCandidates(search, list, reference);
}

// The motion, at and around the macroblock's place, of the first picture of the list.
template <class Sample>
[[gnu::flatten]] void InterTrials<Sample>::AddTemporalCandidates(MotionSearch<Sample>& search, int list,
                                                                 int reference) const {
    const PictureContext& picture = slice_.picture;
    const std::span<const H264EncMBInfo> own = slice_.references->lists[list][0].frame->macroblocks;
    // Once per list is enough, at the first reference. The record fetched is one row ahead, where
    // the candidate from below will soon be read.
    if (reference == 0) PrefetchRecordAhead(own, slice_.current.address + picture.map.width, sizeof(MacroblockMode));
    // The continued candidates also need the list-0 ratios of the same index, hence the check
    // against the size of list 0.
    if (list == 1 && reference < std::ssize(slice_.references->lists[0])) {
        AddContinuedCandidates(search, reference);
        return;
    }
    const PictureContext::DistanceRatios& ratios = picture.distanceRatios[list][reference];
    const auto add = [&](int x, int y, int block) {
        search.AddStartCandidate(ScaledVector(own[picture.map.AddressOf(x, y)], block, ratios));
    };
    const int x = slice_.current.x;
    const int y = slice_.current.y;
    // Each neighbour gives a block on the side that faces this macroblock: 12 is the bottom left
    // of the one above, 3 the top right of the one to the left. The conditions keep the addresses
    // inside the picture.
    if (y > 0) add(x, y - 1, 12);
    if (x > 0) add(x - 1, y, 3);
    if (16 * (y + 1) < slice_.format.height) add(x, y + 1, 0);
    if (x + 1 < picture.map.width) add(x + 1, y, 0);
    add(x, y, 0);
}

// The same in list 1, where the motion of list 0's first picture is continued through macroblocks that have none.
template <class Sample>
[[gnu::noinline]] void InterTrials<Sample>::AddContinuedCandidates(MotionSearch<Sample>& search, int reference) const {
    const PictureContext& picture = slice_.picture;
    const ReferenceLists& lists = slice_.references->lists;
    const std::span<const H264EncMBInfo> own = lists[1][0].frame->macroblocks;
    const std::span<const H264EncMBInfo> earlier = lists[0][0].frame->macroblocks;
    const auto add = [&](int x, int y, int block) {
        const int address = picture.map.AddressOf(x, y);
        // A zero vector counts as no motion. Then the earlier picture's vector is scaled and its
        // full length taken off: 8 at ratio 128 scales to 4, and the start is 4 - 8 = -4.
        if (own[address].motion.vectors[0][block] == H264EncMV{}) {
            search.AddStartCandidate(ScaledVector(earlier[address], block, picture.distanceRatios[0][reference]) -
                                     earlier[address].motion.vectors[0][block]);
        } else {
            search.AddStartCandidate(ScaledVector(own[address], block, picture.distanceRatios[1][reference]));
        }
    };
    const int x = slice_.current.x;
    const int y = slice_.current.y;
    if (y > 0) add(x, y - 1, 12);
    if (x > 0) add(x - 1, y, 3);
    if (16 * (y + 1) < slice_.format.height) add(x, y + 1, 0);
    if (x + 1 < picture.map.width) add(x + 1, y, 0);
    add(x, y, 0);
}

template <class Sample>
FoundMotion InterTrials<Sample>::Found(const MotionSearch<Sample>& search, Partition partition, int list, int reference,
                                       H264EncMV predictor) const {
    // The cost of the reference index is added so that results from different references can be
    // compared.
    FoundMotion found = {{reference, search.BestMV()}, predictor, search.BestCost() + RefIdxCost(list, reference)};
    if (slice_.tools.chromaInCosts) {
        BiMotion motion;
        // The other list keeps its default motion, so chroma is predicted from this list alone.
        motion[list] = found;
        found.cost += predictor_.ChromaCost(partition, motion);
    }
    return found;
}

template <class Sample>
FoundMotion InterTrials<Sample>::SearchMacroblock(int list, int reference, H264EncMV predictor,
                                                  std::optional<H264EncMV> extraStart) const {
    // The result is dereferenced on the strength of the callback, which answers false to each
    // vector.
    return *SearchMacroblock(list, reference, predictor, extraStart, [](H264EncMV) { return false; });
}

template <class Sample>
FoundMotion InterTrials<Sample>::SearchPartition(Partition partition, int list, int reference,
                                                 std::initializer_list<H264EncMV> starts) const {
    const H264EncMV predictor = MotionNeighbours(slice_.current, list, partition).GetMVPredictor(reference);
    const H264EncMEParams<Sample> block = BlockFor(partition, list, reference, predictor);
    MotionSearch search(block, slice_.tools.partitionSearch, slice_.costs);
    // All starts must be added before `TryStartCandidates`, whose best is where the whole-sample
    // search and then the sub-sample refinement go on.
    search.AddStartCandidate(predictor);
    for (const H264EncMV start : starts) search.AddStartCandidate(start);
    search.TryStartCandidates();
    search.SearchWholeSamples();
    search.SubPelRefine();
    return Found(search, partition, list, reference, predictor);
}

template <class Sample>
bool InterTrials<Sample>::CheckSkip(const MacroblockMode& mode) {
    // A skip sends no residual, which lossless coding cannot afford.
    if (slice_.qp.lossless) return false;
    predictor_.PredictInterLuma(mode);
    // Luma is checked first, so that chroma is predicted only when a skip is still possible. After
    // a true result the canvas holds both predictions.
    if (!coder_.IsLumaNegligible()) return false;
    predictor_.PredictInterChroma(mode);
    return coder_.IsChromaNegligible();
}

template <class Sample>
bool InterTrials<Sample>::ErrsEvenly(Partition area) const {
    if (area.width == kWholeMacroblock.width) {
        predictor_.PredictInterLuma(slice_.Macroblock());
    } else {
        predictor_.PredictLuma(area, MotionOf(slice_.Macroblock().motion, area), slice_.luma.Block(area.FirstBlock()),
                               slice_.kCanvasStride);
    }
    // The side of one quarter in samples: 8 for a whole macroblock, 4 for an 8x8 area.
    const int side = 2 * area.width;
    const auto sad = slice_.costs.sad[primitives::BlockShape(side, side)];
    std::array<int, 4> errors;
    for (int i = 0; i < 4; ++i) {
        const int block = PieceOf(area, Split::Quarters, i).FirstBlock();
        errors[i] =
            sad(slice_.source.Luma(block), slice_.kSourceStride, slice_.luma.Block(block), slice_.kCanvasStride);
    }
    const auto [smallest, largest] = std::ranges::minmax(errors);
    // The limit is meant for 256 samples and is scaled to the quarter, so an 8x8 one may use a
    // fourth of it. Errors this small count as even however they are spread.
    if (largest <= slice_.qp.goodInterCost * side * side / 256) return true;
    // All errors must lie above 3/4 and below 4/3 of the first. With 100 first, 80 and 130 are
    // even, while 75 or 134 is not.
    return 4 * smallest > 3 * errors[0] && 3 * largest < 4 * errors[0];
}

template <class Sample>
Cost InterTrials<Sample>::RDCost(bool transform8x8, Cost limit) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    macroblock.transform8x8 = transform8x8;
    predictor_.PredictInterLuma(macroblock);
    coder_.CodeMBInterLuma(true);
    Cost cost = slice_.Distortion(16, 16, slice_.source.Luma(), slice_.luma.Block());
    // Each further stage runs only while the cost is within the limit. The bits come last, as
    // counting them needs the coded luma and chroma.
    if (cost <= limit && slice_.format.chromaFormat != kMonochrome) {
        predictor_.PredictInterChroma(macroblock);
        coder_.CodeMBChroma();
        cost += slice_.ChromaDistortion(8);
    }
    if (cost <= limit) cost += slice_.qp.rdLambda * slice_.CountMBBits();
    // A trial leaves the flag off, and the caller sets it if the 8x8 transform wins.
    macroblock.transform8x8 = false;
    return cost <= limit ? cost : kNoCost;
}

template <class Sample>
Cost InterTrials<Sample>::FinishInterMode(Cost cost) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    // The cost passed in is an estimate here, and has to become a rate-distortion cost before the
    // 8x8 trial is compared with it.
    if (slice_.tools.rdCheck && !slice_.tools.rdDecision) cost = RDCost();
    // An 8x8 transform must not reach across partitions smaller than 8x8.
    if (!slice_.syntax.transform8x8Mode || !macroblock.HasNoPartitionBelow8x8(slice_.syntax.direct8x8Inference))
        return cost;
    if (slice_.tools.rdCheck) {
        const Cost cost8x8 = RDCost(true, cost);
        // A trial beyond the limit returns `kNoCost` and so leaves the flag off, as does a tie.
        macroblock.transform8x8 = cost8x8 < cost;
        return std::min(cost, cost8x8);
    }
    predictor_.PredictInterLuma(macroblock);
    const auto measure = [this](auto kernel, int block) {
        return kernel(slice_.source.Luma(block), slice_.kSourceStride, slice_.luma.Block(block), slice_.kCanvasStride);
    };
    // Without rate-distortion checks, the two transforms are compared on the same prediction, with
    // 2 bits against the 8x8 one. This settles only the flag; the cost returned stays as it was.
    Cost cost8x8 = slice_.BitCost(2);
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        cost8x8 += measure(slice_.costs.hadamard8x8, Quadrant(quadrant).FirstBlock());
    macroblock.transform8x8 = cost8x8 <= measure(slice_.costs.satd[primitives::BlockShape(16, 16)], 0);
    return cost;
}

template class InterTrials<uint8_t>;
template class InterTrials<uint16_t>;

}  // namespace qre::h264::enc
