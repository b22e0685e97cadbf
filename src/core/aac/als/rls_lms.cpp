/*
 * Rebuilds samples from a residual by backward adaptation: each sample is predicted from earlier
 * ones, and what the prediction missed then trains the filters. Run takes the channels sample by
 * sample through Predict, Combine, AdaptRls and Stage::Adapt, so weights change only after they
 * have been used. The matrix has 60 fraction bits, the RLS weights 16, the LMS and combiner
 * weights 24. The coding is lossless, so every shift and rounding here is part of the format and
 * must stay bit exact.
 */
#include "core/aac/als/rls_lms.h"

#include <algorithm>
#include <bit>

#include "core/aac/als/tables.h"
#include "core/aac/als/wrapping.h"

namespace qre::aac::als {
namespace {

// Predictions and errors are in sixteenths of a sample.
constexpr int kFractionBits = 4;
constexpr int kCombinerBits = 24;
constexpr int64_t kInitialDiagonal = 115292150460684;  // 2^64 / 160000
constexpr int kStartLambdaSamples = 300;

// The width of the magnitude: 8 and -8 both give 4, and 0 gives 0. Negating as unsigned keeps
// INT64_MIN defined; it gives 64.
int SignificantBits(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    return static_cast<int>(std::bit_width(value < 0 ? 0 - bits : bits));
}

// To the right for positive `bits`, to the left for negative ones.
int64_t Shift(int64_t value, int bits) {
    // A shift by 64 or more is undefined, hence the limit of 63.
    return bits >= 0 ? value >> std::min(bits, 63) : value << std::min(-bits, 63);
}

// shift_left returns the end of what it moved, which is the slot for the newest value; an empty
// history has no such slot. Histories hold whole samples, so the fraction bits are dropped.
void Push(std::span<int32_t> history, int32_t value) {
    if (!history.empty()) *std::shift_left(history.begin(), history.end(), 1) = value >> kFractionBits;
}

// A power of two over 1 + x'Px. The matrix is unusable once the 1 is lost in that sum.
struct GainScale {
    int32_t value;
    bool matrixIsUsable;
};

// `product` x 2^`exponent` is x'Px.
GainScale ComputeGainScale(int64_t product, int exponent) {
    // Brings the product to about 60 bits at most, then halves it down to 29, while `exponent`
    // grows by what is dropped. In the divisor's units the 1 of the sum is 2^(60 - exponent), so
    // above an exponent of 60 no bit is left for it.
    const int productBits = SignificantBits(product);
    int64_t divisor = productBits > 28 ? RoundedShift(Shift(product, productBits - 61), 1) : product << 32;
    exponent += std::max(productBits - 28, 0);
    for (; divisor > 0x1FFFFFFF; divisor >>= 1) ++exponent;
    if (exponent <= 60) divisor = Add(divisor, Shift(1, std::max(exponent - 60, -62)));

    // Both branches give 2^(90 - exponent) / divisor, that is 2^30 / (1 + x'Px). The second shifts
    // after dividing, as that power would not fit in 64 bits. With an exponent of 0 and a tiny
    // x'Px the divisor is 2^60, and 2^62 / 2^60 << 28 is 2^30. Below an exponent of -4 x'Px is
    // negligible and 2^30 stands.
    int64_t scale = 1 << 30;
    if (divisor != 0 && exponent >= 28) {
        scale = Shift(1, exponent - 90) / divisor;
    } else if (divisor != 0 && exponent >= 28 - 32) {
        scale = (int64_t{1} << 62) / divisor << (28 - exponent);
    }
    return {static_cast<int32_t>(scale), exponent <= 60};
}

}  // namespace

void ReadRlsLmsParameters(BitReader& bits, RlsLmsParameters& parameters) {
    // This flag is read on each call; the next one tells whether anything else follows. What is
    // not sent keeps its earlier value.
    parameters.secondIsDifference = bits.ReadFlag();
    if (!bits.ReadFlag()) return;
    const bool hasSteps = bits.ReadFlag();
    const bool hasLambdas = bits.ReadFlag();
    const bool hasOrders = bits.ReadFlag();
    parameters.restart = hasSteps && hasLambdas && hasOrders;
    // The orders come first because the fields below depend on rlsOrder and stages. Four bits
    // doubled give at most 30 and three bits at most 7, which are the sizes of the arrays.
    if (hasOrders) {
        parameters.rlsOrder = 2 * bits.Read(4);
        parameters.stages = bits.Read(3);
        for (int i = 0; i < parameters.stages; ++i) parameters.orders[i] = kLmsOrders[bits.Read(5)];
    }
    if (hasLambdas && parameters.rlsOrder != 0) {
        parameters.startLambda = bits.Read(10);
        parameters.lambda = bits.Read(10);
    }
    if (hasSteps) {
        for (int i = 0; i < parameters.stages; ++i) parameters.steps[i] = kLmsSteps[bits.Read(5)];
        // In thousandths of 1.0: a 3 gives 3 x 16777 = 50331.
        parameters.combinerStep = bits.Read(3) * ((1 << kCombinerBits) / 1000);
    }
}

void RlsLmsPredictor::ResetMatrix() {
    matrix_ = {};
    for (int i = 0; i < kMaxRlsOrder; ++i) matrix_[i][i] = kInitialDiagonal;
}

void RlsLmsPredictor::Reset() {
    *this = {};
    // Weights of 1.0 make the first estimates the plain sum of the predictions.
    combinerWeights_.fill(1 << kCombinerBits);
    ResetMatrix();
}

RlsLmsPredictor::Predictions RlsLmsPredictor::Predict(const RlsLmsParameters& parameters, const RlsVector& history) {
    constexpr int64_t kRlsLimit = 1 << 30;
    constexpr int64_t kStageLimit = (1 << 27) - 1;
    // Dropping 12 of the weights' 16 fraction bits leaves sixteenths: a weight of 65536 on a
    // sample of 100 gives 1600.
    const int64_t rls = DotProduct(rlsWeights_.data(), history.data(), parameters.rlsOrder) >> 12;
    Predictions predictions = {lastSample_ << kFractionBits,
                               static_cast<int32_t>(std::clamp(rls, -kRlsLimit, kRlsLimit - 1))};
    for (int i = 0; i < parameters.stages; ++i) {
        auto& [weights, inputs] = stages_[i];
        // After a Reset the vectors are empty and are filled with zeros here. Adapt takes its
        // order from this size.
        weights.resize(parameters.orders[i]);
        inputs.resize(parameters.orders[i]);
        const int64_t sum = DotProduct(weights.data(), inputs.data(), parameters.orders[i]) >> 20;
        predictions[2 + i] = static_cast<int32_t>(std::clamp(sum, -kStageLimit, kStageLimit));
    }
    return predictions;
}

// Returns the sample. The weights of the LMS stages adapt by the signs of their prediction and of the error.
int32_t RlsLmsPredictor::Combine(const RlsLmsParameters& parameters, const Predictions& predictions, int32_t residual) {
    const int count = 2 + parameters.stages;
    const int64_t estimate = DotProduct(combinerWeights_.data(), predictions.data(), count) >> kCombinerBits;
    // With an estimate of 1608 (100.5 samples) and a residual of 3, the prediction rounds to 101,
    // the sample is 104 and the error 1664 - 1608 = 56.
    const int32_t sample = Add(residual, RoundedShift(estimate, kFractionBits));
    const int64_t error = (int64_t{sample} << kFractionBits) - estimate;
    for (int i = 2; i < count && error != 0; ++i) {
        // The weights of the difference and of the RLS filter stay at 1.0, so the loop starts at
        // 2. A prediction of 0 raises its weight whichever sign the error has.
        const bool raise = error > 0 ? predictions[i] >= 0 : predictions[i] <= 0;
        int32_t& weight = combinerWeights_[i];
        if (weight != (raise ? INT32_MAX : INT32_MIN))
            weight = Add(weight, raise ? parameters.combinerStep : -parameters.combinerStep);
    }
    return sample;
}

// `product` x 2^(the result) is the matrix times the history, in 28 bits.
int RlsLmsPredictor::MultiplyMatrix(int order, const RlsVector& history, RlsVector& product) const {
    int matrixBits = 0;
    for (int row = 0; row < order; ++row) {
        for (int column = 0; column <= row; ++column)
            matrixBits = std::max(matrixBits, SignificantBits(matrix_[row][column]));
    }
    // Shifting all entries up by the room above the widest one keeps the most precision when the
    // low 32 bits are dropped below.
    const int headroom = 63 - matrixBits;

    std::array<int64_t, kMaxRlsOrder> sums{};
    int sumBits = 0;
    for (int row = 0; row < order; ++row) {
        for (int column = 0; column < order; ++column) {
            const int64_t entry = matrix_[std::max(row, column)][std::min(row, column)];
            sums[row] = Add(sums[row], Multiply(history[column], RoundedShift(Shift(entry, -headroom), 32)));
        }
        sumBits = std::max(sumBits, SignificantBits(sums[row]));
    }
    const int excess = std::max(sumBits - 28, 0);
    for (int row = 0; row < order; ++row) product[row] = static_cast<int32_t>(sums[row] >> excess);
    // The 32 bits dropped from the entries are not counted in this exponent; the constants in
    // ComputeGainScale and AdaptRls allow for them.
    return excess - headroom;
}

void RlsLmsPredictor::UpdateMatrix(int order, int lambda, const RlsVector& product, const RlsVector& gains, int shift) {
    constexpr int64_t kLimit = 0x3FFFFFFFFFFFFFFF;
    for (int row = 0; row < order; ++row) {
        for (int column = 0; column <= row; ++column) {
            const int64_t entry = Subtract(matrix_[row][column], Shift(Multiply(product[column], gains[row]), shift));
            // Below this limit the growth by 1/lambda cannot overflow, even when lambda is 1 and
            // the entry doubles.
            if (entry >= kLimit || entry < -kLimit) {
                ResetMatrix();
                break;
            }
            // Forgetting: a lambda of 1000 enlarges an entry by a thousandth, so that older
            // samples count for less.
            matrix_[row][column] = entry + entry / lambda;
        }
    }
}

void RlsLmsPredictor::AdaptRls(int order, int lambda, const RlsVector& history, int32_t error) {
    RlsVector product{};
    const int exponent = MultiplyMatrix(order, history, product);
    const GainScale scale = ComputeGainScale(DotProduct(history.data(), product.data(), order), exponent);
    if (!scale.matrixIsUsable) ResetMatrix();

    std::array<int64_t, kMaxRlsOrder> wideGains{};
    int gainBits = 0;
    for (int i = 0; i < order; ++i) {
        wideGains[i] =
            RoundedShift(Shift(Multiply(product[i], scale.value), exponent < 12 ? 11 - exponent : 12 - exponent), 1);
        gainBits = std::max(gainBits, SignificantBits(wideGains[i]));
    }
    const int excess = std::max(gainBits - 30, 0);
    RlsVector gains{};
    for (int i = 0; i < order; ++i) {
        gains[i] = static_cast<int32_t>(wideGains[i] >> excess);
        // The gains have 46 - excess fraction bits. The shifts here take `excess` back out, so the
        // weights keep their 16 bits whatever it was.
        rlsWeights_[i] = Add(rlsWeights_[i], RoundedShift(Shift(Multiply(gains[i], error >> 3), 30 - excess), 1));
    }
    UpdateMatrix(order, lambda, product, gains, 14 - exponent - excess);
}

void RlsLmsPredictor::Stage::Adapt(int step, int32_t input, int32_t error) {
    const int order = static_cast<int>(inputs.size());
    // The step multiplies the divisor, so a larger one makes the weights move less.
    const int64_t energy = Multiply(DotProduct(inputs.data(), inputs.data(), order) >> 7, step);
    const int excess = std::max(SignificantBits(energy) - 31, 0);
    // `excess` is taken from dividend and divisor alike, which keeps the quotient's scale. The
    // lower limit of 1 prevents a division by zero.
    const int64_t gain = Shift(error, excess - 29) / std::max<int64_t>(Add(energy, 1) >> excess, 1);
    for (int i = 0; i < order; ++i) weights[i] = Add(weights[i], RoundedShift(Multiply(inputs[i], gain), 16));
    Push(inputs, input);
}

bool RlsLmsPredictor::Run(const RlsLmsParameters& parameters, bool starting, std::span<const Work> channels) {
    // The first channel's history serves both channels of a pair, so the second is predicted with
    // the first one's input for the same n already in it. Running the channels one after the other
    // would give different samples.
    RlsVector& history = channels[0].predictor->rlsHistory_;
    const int length = static_cast<int>(channels[0].residual.size());
    for (int n = 0; n < length; ++n) {
        const int lambda = starting && n <= kStartLambdaSamples ? parameters.startLambda : parameters.lambda;
        if (lambda < 1 && parameters.rlsOrder > 0) return false;
        // The LMS stages wait until the RLS filter has settled.
        const int adaptingStages = starting && n <= length / 32 ? 0 : parameters.stages;

        for (const auto& [predictor, residual, samples] : channels) {
            const Predictions predictions = predictor->Predict(parameters, history);
            samples[n] = predictor->Combine(parameters, predictions, residual[n]);
            predictor->lastSample_ = samples[n];

            // Each filter learns to predict what the one before it left over.
            int32_t input = Subtract(samples[n] << kFractionBits, predictions[0]);
            int32_t error = Subtract(input, predictions[1]);
            // Adaptation needs the history that the prediction was made from, so the new input is
            // pushed only afterwards.
            if (parameters.rlsOrder > 0) predictor->AdaptRls(parameters.rlsOrder, lambda, history, error);
            Push(std::span(history).first(parameters.rlsOrder), input);
            for (int i = 0; i < adaptingStages; ++i) {
                input = error;
                error = Subtract(input, predictions[2 + i]);
                predictor->stages_[i].Adapt(parameters.steps[i], input, error);
            }
        }
    }
    return true;
}

}  // namespace qre::aac::als
