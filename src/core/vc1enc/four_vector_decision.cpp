// Without the cost models: whether a macroblock of a P picture with mixed vectors takes four vectors, by the search
// costs of its luma blocks, and which of those blocks are better intra, by their Hadamard sums.
#include <cmath>

#include "core/vc1enc/four_vectors.h"

namespace qre::vc1 {

// Metric 1 of one luma block at a half-sample vector.
int ModeDecision::BlockResidualHadamard(int block, MotionVector vector) const {
    const AnchorFrame& reference = *tools_.references[kForward];
    const uint8_t* predicted =
        reference.Displaced(16 * site_.column + 8 * (block & 1), 16 * site_.row + 8 * (block >> 1), vector);
    const ptrdiff_t stride = reference.Level(0).Stride();
    const Planes::Block source = source_.BlockOf(block);
    std::array<int, 64> difference;
    for (int i = 0; i < 64; ++i)
        difference[i] = source.samples[i / 8 * source.stride + i % 8] - predicted[i / 8 * stride + i % 8];
    return HadamardSum(difference, true);
}

// When every block's SAD at its predicted vector is below a quarter of the skip threshold, the blocks take those
// vectors at that cost; otherwise each is searched as a macroblock is, at its SAD and the penalty of its distance from
// the predicted vector, and is intra where the Hadamard sum of its samples is below that of its residual. Four vectors
// win when their costs sum to less than the cost of the one.
MacroblockDecision ModeDecision::Decide4Mv(const MacroblockDecision& whole) {
    const int threshold = SkipThreshold() / 4;
    const SearchWindow window = SearchWindow::OfBlock(site_, tools_.picture);
    const AnchorFrame& reference = *tools_.references[kForward];
    const auto sad = costs_.sad[primitives::BlockShape(8, 8)];
    MacroblockDecision four = whole;
    four.fourVectors = true;
    four.residual = true;
    four.intraBlocks = 0;
    four.blockVectors.fill(whole.vectors[kForward]);
    four.ApplyTo(trial_);

    // 8.3.5.3: each block is predicted from its neighbours, the macroblock's earlier blocks among them.
    const auto predictedOf = [&](int block) {
        const VectorPredictor predictor = PredictProgressiveVector(site_, block);
        return ChooseHybridPredictor(predictor, predictor.vector).vector;
    };
    int total = 0;
    bool skipped = true;
    for (int block = 0; block < kLumaBlocks && skipped; ++block) {
        const MotionVector vector = predictedOf(block);
        const Planes::Block source = source_.BlockOf(block);
        const int x = 16 * site_.column + 8 * (block & 1);
        const int y = 16 * site_.row + 8 * (block >> 1);
        const int cost = window.Holds(vector) ? sad(source.samples, source.stride, reference.Displaced(x, y, vector),
                                                    reference.Level(0).Stride())
                                              : kNoCost;
        skipped = cost < threshold;
        four.blockVectors[block] = vector;
        four.blockCosts[block] = cost;
        trial_.vectors[kForward][block] = vector;
        total += skipped ? cost : 0;
    }
    if (!skipped) {
        total = 0;
        uint8_t intra = 0;
        four.blockVectors.fill(whole.vectors[kForward]);
        four.ApplyTo(trial_);
        for (int block = 0; block < kLumaBlocks; ++block) {
            const MotionSearch::Result found = SearchBlock(kForward, block, four.blockCosts);
            if (found.cost >= kNoCost) return whole;
            total += found.cost;
            four.blockCosts[block] = found.cost;
            four.blockVectors[block] = found.vector;
            trial_.vectors[kForward][block] = found.vector;
            std::array<int, 64> samples;
            const Planes::Block source = source_.BlockOf(block);
            for (int i = 0; i < 64; ++i) samples[i] = source.samples[i / 8 * source.stride + i % 8];
            if (HadamardSum(samples, true) < BlockResidualHadamard(block, found.vector)) intra |= BlockBit(block);
        }
        four.intraBlocks = WithIntraChroma(intra);
        for (int block = 0; block < kLumaBlocks; ++block) {
            if ((intra & BlockBit(block)) != 0) four.blockVectors[block] = {};
        }
    }
    return total < whole.cost ? four : whole;
}

}  // namespace qre::vc1
