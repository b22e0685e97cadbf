#include "core/h264enc/decision/intra_decision.h"

namespace qre::h264::enc {
namespace {

using namespace primitives::h264;

// By QP: a macroblock has edges when more than so many samples differ from a neighbour by more than so much.
constexpr std::array<int, 52> kEdgeCount = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                            1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4};
constexpr std::array<int, 52> kEdgeDifference = {0, 0, 0, 0,  1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  3, 4, 4,
                                                 4, 4, 5, 5,  5,  5,  6,  6,  6,  6,  7,  7,  7,  7,  8,  8, 8, 8,
                                                 9, 9, 9, 10, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

// By QP: in an adaptive frame, an inter cost below this is not challenged by Intra_4x4.
constexpr std::array<int, 52> kGoodInterCostInPair = {
    25,   44,   49,   49,   113,  144,  106,  188,  129,  135,  263,  247,  290,  151,   121,   175,  234,  329,
    356,  484,  501,  529,  685,  714,  795,  719,  649,  761,  804,  990,  1210, 1206,  1805,  1744, 1488, 1731,
    1404, 1138, 2060, 2768, 3139, 3294, 3284, 3628, 4008, 4205, 4645, 7605, 8485, 28887, 32000, 32000};

// The lengths of the ue(v) codes of the Intra_16x16 and chroma modes.
constexpr std::array<int, 4> kModeBits = {1, 3, 3, 5};

constexpr Cost QuarterMore(Cost cost) {
    return cost + cost / 4;
}

// The first of the cheapest among the `modes` whose `needs` the neighbours meet; it is stored in `chosen`.
template <class Measure>
Cost Cheapest(const std::array<uint8_t, 4>& modes, const std::array<uint8_t, 4>& needs, unsigned neighbours,
              uint8_t& chosen, Measure measure) {
    Cost best = kNoCost;
    uint8_t bestMode = 0;
    for (const uint8_t mode : modes) {
        if ((needs[mode] & ~neighbours) != 0) continue;
        const Cost cost = measure(mode);
        bestMode = cost < best ? mode : bestMode;
        best = std::min(best, cost);
    }
    chosen = bestMode;
    return best;
}

// Lets intra trials use a record that holds an inter mode.
class KeptType {
public:
    explicit KeptType(H264EncMBInfo& macroblock)
        : macroblock_(macroblock), type_(macroblock.type), transform8x8_(macroblock.transform8x8) {}
    KeptType(const KeptType&) = delete;
    KeptType& operator=(const KeptType&) = delete;
    ~KeptType() {
        macroblock_.type = type_;
        macroblock_.transform8x8 = transform8x8_;
    }

private:
    H264EncMBInfo& macroblock_;
    MacroblockType type_;
    bool transform8x8_;
};

}  // namespace

template <class Sample>
void IntraDecision<Sample>::DecideIntraMBMode() {
    if (slice_.tools.rdCheck) IntraChromaSelectModeRD();
    Adopt(BestOfAllSizes(Intra16x16SelectMode(), true));
}

template <class Sample>
void IntraDecision<Sample>::Challenge(const InterChoice& inter) {
    const CodingTools& tools = slice_.tools;
    // By the estimate also where rate and distortion decide: intra prediction that wins by them against a macroblock
    // that motion predicts well drops the detail that the pictures after it would have taken from it, and on large,
    // busy pictures the loss grows from picture to picture.
    if (inter.estimate < GoodInterCost(slice_.qp.lumaQp)) return;
    const Cost interCost = inter.cost;
    const Cost chromaCost = !tools.chromaInCosts ? 0
                            : tools.rdCheck      ? IntraChromaSelectModeRD()
                                                 : IntraChromaSelectMode();
    Choice best = {Intra16x16SelectMode()};
    if (best.cost + chromaCost <= QuarterMore(interCost)) best = BestOfAllSizes(best.cost, false);
    const Cost handicap = !tools.rdCheck && slice_.syntax.type == SliceType::B ? slice_.BitCost(kIntraHandicapBits) : 0;
    if (best.cost + chromaCost + handicap < interCost) Adopt(best);
}

template <class Sample>
void IntraDecision<Sample>::ChallengeQuickly(Cost interCost, Cost cost16x16, Cost handicap) {
    if (interCost < slice_.qp.goodInterCost || cost16x16 + handicap > QuarterMore(interCost)) return;
    const Choice best = BestOfAllSizes(cost16x16, false);
    if (best.cost + handicap < interCost) Adopt(best);
}

template <class Sample>
void IntraDecision<Sample>::ChallengeInPair(Cost interCost) {
    const int qp = std::min(slice_.qp.lumaQp, kMaxQp);
    Choice best = {Intra16x16SelectMode()};
    if (interCost >= kGoodInterCostInPair[qp] && HasEdges(qp / 2)) {
        const KeptType kept(slice_.Macroblock());
        const Cost cost4x4 = blocks4x4_.SelectModes(best.cost);
        if (cost4x4 < best.cost) best = {cost4x4, MacroblockType::IntraNxN};
    }
    if (best.cost < interCost) Adopt(best);
}

template <class Sample>
bool IntraDecision<Sample>::HasEdges(int threshold) const {
    return slice_.costs.countEdges16x16(slice_.source.Luma(), slice_.kSourceStride, threshold) >
           ByQp(kEdgeCount, slice_.qp.lumaQp);
}

template <class Sample>
auto IntraDecision<Sample>::BestOfAllSizes(Cost cost16x16, bool alwaysTry4x4) -> Choice {
    Choice best = {cost16x16};
    if (!HasEdges(ByQp(kEdgeDifference, slice_.qp.lumaQp))) return best;
    const KeptType kept(slice_.Macroblock());
    if (slice_.syntax.transform8x8Mode) {
        const Cost cost8x8 = blocks8x8_.SelectModes(best.cost);
        if (cost8x8 < best.cost) best = {cost8x8, MacroblockType::IntraNxN, true};
        if (!alwaysTry4x4 && cost8x8 > QuarterMore(cost16x16)) return best;
    }
    const Cost cost4x4 = blocks4x4_.SelectModes(best.cost);
    return cost4x4 < best.cost ? Choice{cost4x4, MacroblockType::IntraNxN} : best;
}

template <class Sample>
void IntraDecision<Sample>::Adopt(const Choice& choice) {
    slice_.Macroblock().Mode() = {.type = choice.type, .transform8x8 = choice.transform8x8};
}

template <class Sample>
void IntraDecision<Sample>::Predict16x16(int mode) {
    slice_.intra.luma16x16[mode](slice_.luma.Block(), slice_.kCanvasStride, slice_.intraNeighbours,
                                 slice_.format.lumaDepth);
}

template <class Sample>
Cost IntraDecision<Sample>::Intra16x16SelectMode() {
    const CodingTools& tools = slice_.tools;
    uint8_t& chosen = slice_.Macroblock().intra16x16Mode;
    constexpr std::array<uint8_t, 4> kOrder = {kDc, kVertical, kHorizontal, kPlane16x16};
    if (tools.sadOnly && !tools.rdDecision && !tools.rdCheck) {
        // The sums of absolute differences of all four modes at once, for less than the predictions would take. They
        // read the neighbours in the picture, so that a macroblock that intra prediction does not win never copies
        // them to the canvas.
        const unsigned neighbours = slice_.AvailableIntraNeighbours();
        std::array<int, 4> sads;
        slice_.intra.luma16x16Sads(slice_.source.Luma(), slice_.kSourceStride, slice_.reconstruction.luma,
                                   slice_.reconstruction.stride, neighbours, slice_.format.lumaDepth, sads);
        return Cheapest(kOrder, kMode16x16Needs, neighbours, chosen,
                        [&](int mode) { return sads[mode] + slice_.BitCost(kModeBits[mode]); });
    }
    slice_.LoadIntraNeighbours();
    if (tools.rdDecision) {
        return Cheapest({kVertical, kHorizontal, kDc, kPlane16x16}, kMode16x16Needs, slice_.intraNeighbours, chosen,
                        [this](int mode) { return Intra16x16RdCost(mode, false); });
    }
    const Cost estimate = Cheapest(kOrder, kMode16x16Needs, slice_.intraNeighbours, chosen, [this](int mode) {
        Predict16x16(mode);
        return slice_.Estimate(16, 16, slice_.source.Luma(), slice_.luma.Block(), slice_.kCanvasStride) +
               slice_.BitCost(kModeBits[mode]);
    });
    return tools.rdCheck ? Intra16x16RdCost(chosen, slice_.syntax.type != SliceType::I) : estimate;
}

template <class Sample>
Cost IntraDecision<Sample>::Intra16x16RdCost(int mode, bool withChromaHeader) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const KeptType kept(macroblock);
    macroblock.type = MacroblockType::Intra16x16;
    macroblock.transform8x8 = false;
    macroblock.intra16x16Mode = static_cast<uint8_t>(mode);
    Predict16x16(mode);
    coder_.CodeMBIntra16x16Luma(true);
    return slice_.Distortion(16, 16, slice_.source.Luma(), slice_.luma.Block()) +
           slice_.qp.rdLambda * slice_.CountLumaBits(withChromaHeader);
}

template <class Sample>
void IntraDecision<Sample>::PredictChroma(int mode) {
    const auto predict = slice_.intra.chroma[slice_.format.chromaFormat - 1][mode];
    for (int plane = 0; plane < 2; ++plane)
        predict(slice_.chroma.Plane(plane), slice_.kCanvasStride, slice_.intraNeighbours, slice_.format.chromaDepth);
}

template <class Sample>
Cost IntraDecision<Sample>::IntraChromaSelectMode() {
    slice_.LoadIntraNeighbours();
    // One SATD of the whole plane serves 4:2:2 too: a 4x4 Hadamard sum is always even (its 16 coefficients share the
    // parity of the block's sum), so halving the total halves each 4x4 block, or each 8x8 half, exactly.
    const int lambda = MotionLambda(slice_.qp.chromaQp);
    constexpr std::array<uint8_t, 4> kOrder = {kChromaDc, kChromaVertical, kChromaHorizontal, kChromaPlane};
    uint8_t& chosen = slice_.Macroblock().chromaMode;
    if (slice_.tools.sadOnly && slice_.format.chromaFormat == kChroma420) {
        // The sums of absolute differences of all four modes at once, for less than the predictions would take.
        std::array<std::array<int, 4>, 2> sads;
        for (int plane = 0; plane < 2; ++plane) {
            slice_.intra.chroma8x8Sads(slice_.source.Chroma(plane), slice_.kSourceStride, slice_.chroma.Plane(plane),
                                       slice_.kCanvasStride, slice_.intraNeighbours, slice_.format.chromaDepth,
                                       sads[plane]);
        }
        return Cheapest(kOrder, kChromaModeNeeds, slice_.intraNeighbours, chosen,
                        [&](int mode) { return lambda * kModeBits[mode] + sads[0][mode] + sads[1][mode]; });
    }
    return Cheapest(kOrder, kChromaModeNeeds, slice_.intraNeighbours, chosen, [&](int mode) {
        PredictChroma(mode);
        Cost cost = lambda * kModeBits[mode];
        for (int plane = 0; plane < 2; ++plane) {
            cost += slice_.Estimate(8, slice_.format.ChromaRows(), slice_.source.Chroma(plane),
                                    slice_.chroma.Plane(plane), slice_.kCanvasStride);
        }
        return cost;
    });
}

// Leaves the winner's chroma pattern in the record, for the luma trials that follow.
template <class Sample>
Cost IntraDecision<Sample>::IntraChromaSelectModeRD() {
    if (slice_.format.chromaFormat == kMonochrome) return 0;
    slice_.LoadIntraNeighbours();
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const KeptType kept(macroblock);
    macroblock.type = MacroblockType::IntraNxN;
    std::array<uint8_t, 4> patterns{};
    const auto measure = [&](int mode) {
        macroblock.chromaMode = static_cast<uint8_t>(mode);
        PredictChroma(mode);
        coder_.CodeMBChroma();
        patterns[mode] = macroblock.chromaPattern;
        H264EncBitCounter counter(*slice_.contexts);
        CabacElements(counter, slice_.syntax, slice_.current).PutChromaPredMode();
        MacroblockBitCounter(counter, slice_.syntax, slice_.current).PutMBChromaResidual(slice_.chromaLevels);
        return slice_.ChromaDistortion(slice_.format.ChromaRows()) + RdLambda(slice_.qp.chromaQp) * counter.TakeBits();
    };
    const Cost cost = Cheapest({kChromaVertical, kChromaHorizontal, kChromaDc, kChromaPlane}, kChromaModeNeeds,
                               slice_.intraNeighbours, macroblock.chromaMode, measure);
    macroblock.chromaPattern = patterns[macroblock.chromaMode];
    return cost;
}

template <class Sample>
void IntraDecision<Sample>::CodeIntraMB() {
    slice_.LoadIntraNeighbours();
    const H264EncMBInfo& macroblock = slice_.Macroblock();
    if (macroblock.type == MacroblockType::Intra16x16) {
        Predict16x16(macroblock.intra16x16Mode);
        coder_.CodeMBIntra16x16Luma(false);
    } else if (macroblock.transform8x8) {
        blocks8x8_.CodeMBIntraNxNLuma();
    } else {
        blocks4x4_.CodeMBIntraNxNLuma();
    }
    if (slice_.format.chromaFormat == kMonochrome) return;
    if (!slice_.tools.rdCheck || slice_.syntax.mbaff) IntraChromaSelectMode();
    PredictChroma(macroblock.chromaMode);
    coder_.CodeMBChroma();
}

template class IntraDecision<uint8_t>;
template class IntraDecision<uint16_t>;

}  // namespace qre::h264::enc
