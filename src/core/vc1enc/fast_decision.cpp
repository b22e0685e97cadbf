// The fast decisions: the cost models judge Hadamard sums and the distance of each vector from its predictor, and
// nothing is coded on trial but the four vectors of a macroblock.
#include "core/vc1enc/mode_decision.h"

#include <cmath>

namespace qre::vc1 {
namespace {

// What the fast decisions write as the cost of an intra macroblock.
constexpr int kFastIntraCost = 2989;

alignas(32) constexpr std::array<uint8_t, 64> kZeroBlock{};

}  // namespace

// Metric 1 to within the rounding of the block-cost kernel, which gives a quarter of each block's sum.
int ModeDecision::FastResidualFigure(const MacroblockDecision& candidate) {
    Predict(candidate);
    int sum = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Planes::Block source = source_.BlockOf(block);
        const Planes::Block predicted = samples_.View().BlockOf(block);
        sum += 4 * costs_.hadamard8x8(source.samples, source.stride, predicted.samples, predicted.stride);
    }
    return sum;
}

// Metric 6 likewise: the samples' Hadamard sums without their DC coefficients, which are the sums of the samples.
int ModeDecision::FastIntraFigure() const {
    int sum = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        const Planes::Block source = source_.BlockOf(block);
        const int dc = costs_.sad[primitives::BlockShape(8, 8)](source.samples, source.stride, kZeroBlock.data(), 8);
        sum += std::max(4 * costs_.hadamard8x8(source.samples, source.stride, kZeroBlock.data(), 8) - dc, 0);
    }
    return sum;
}

int ModeDecision::FastInterCost(MacroblockDecision& candidate, const VectorPredictors& predictors) {
    const CostModels& models = tools_.models;
    candidate.distortion = FastResidualFigure(candidate);
    candidate.bits = 0;
    int vectorBits = 0;
    for (const Direction direction : {kForward, kBackward}) {
        if (candidate.direct || !candidate.Uses(direction)) continue;
        const MotionVector vector = candidate.vectors[direction];
        const MotionVector differential = vector - ChooseHybridPredictor(predictors[direction], vector).vector;
        const int distance = std::abs(differential.x) + std::abs(differential.y);
        if (direction == kForward) candidate.vectorDistance = distance;
        vectorBits += models.vectorBits.Predict(distance);
    }
    const double cost = vectorBits * tools_.lambda + models.interDistortion.Predict(candidate.distortion);
    return static_cast<int>(std::min<double>(cost, kNoCost));
}

// Skipping wins every tie, and intra one with inter. The inter macroblock keeps its search cost; the four vectors are
// coded on trial against it, as they are in the decision by trial coding.
MacroblockDecision ModeDecision::DecideMbFast(const VectorPredictor& predictor) {
    MacroblockDecision skip{.residual = false};
    skip.vectors[kForward] = ChooseHybridPredictor(predictor, predictor.vector).vector;
    const bool held = SearchWindow(site_, tools_.picture).Holds(skip.vectors[kForward]);
    // Metric 2 of luma alone, as the models know only luma.
    if (held) {
        Predict(skip);
        const Planes predicted = samples_.View();
        skip.cost = static_cast<int>(costs_.ssd[primitives::BlockShape(16, 16)](source_.luma, source_.lumaStride,
                                                                                predicted.luma, predicted.lumaStride));
    }
    if (skip.cost == 0) return skip;

    constexpr Direction kOnlyForward[] = {kForward};
    const PredictedSads sads = held ? PredictedSad(kOnlyForward, skip.vectors) : PredictedSads{};
    MacroblockDecision inter =
        sads.Total() < SkipThreshold() ? Unsearched(kForward, predictor, {}, sads) : Search(kForward, predictor, {});
    const int interCost = inter.cost < kNoCost ? FastInterCost(inter, {predictor}) : kNoCost;

    MacroblockDecision intra{.intra = true, .cost = kFastIntraCost};
    intra.distortion = FastIntraFigure();
    const int intraCost = tools_.models.intraDistortion.Predict(intra.distortion);

    // A predicted vector outside the window has no skip figure, and is never taken.
    if (skip.cost < kNoCost && skip.cost <= std::min(interCost, intraCost)) return skip;
    if (intraCost <= interCost) return intra;
    if (tools_.picture.vectorMode == VectorMode::Mixed) {
        const MacroblockDecision four = TryFourVectors(inter, inter.cost);
        if (four.cost < inter.cost) return four;
    }
    return inter;
}

// Ties go to skipping, direct mode and intra, in that order. An inter candidate replaces the searched one when its
// fast cost is below the search's.
MacroblockDecision ModeDecision::DecideMbBFast(const VectorPredictors& predictors, const MacroblockDecision& direct) {
    MacroblockDecision skip = EstimateSkipB(predictors, direct);
    MacroblockDecision coded = direct;
    const int directCost = FastInterCost(coded, predictors);
    coded.cost = directCost;

    const auto [forward, backward] = SearchBothWays(predictors, direct);
    MacroblockDecision inter = backward.cost < forward.cost ? backward : forward;
    for (const Prediction prediction : kPredictions) {
        const Direction searched = prediction == Prediction::Backward ? kBackward : kForward;
        if (prediction != Prediction::Both && (searched == kForward ? forward : backward).cost >= kNoCost) continue;
        if (prediction == Prediction::Both && std::max(forward.cost, backward.cost) >= kNoCost) continue;
        MacroblockDecision candidate = Redirected(prediction == Prediction::Backward ? backward : forward, prediction,
                                                  {forward.vectors[kForward], backward.vectors[kBackward]});
        if (const int cost = FastInterCost(candidate, predictors); cost < inter.cost) {
            candidate.cost = cost;
            inter = candidate;
        }
    }

    const int intraCost = tools_.models.intraDistortion.Predict(FastIntraFigure());
    if (skip.cost < kNoCost && skip.cost <= std::min({directCost, intraCost, inter.cost})) return skip;
    if (directCost <= std::min(intraCost, inter.cost)) return coded;
    if (intraCost <= inter.cost) return {.intra = true};
    return inter;
}

}  // namespace qre::vc1
