// The backward-adaptive predictor of ALS (ISO/IEC 14496-3, 11.6.5): a cascade of a difference, a recursive
// least-squares filter and normalised least-mean-squares filters, whose predictions are combined. All is in integers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/bit_reader.h"

namespace qre::aac::als {

/// They hold until the stream sends new ones.
struct RlsLmsParameters {
    static constexpr int kMaxStages = 7;

    bool secondIsDifference = false;  ///< of a pair, only the first channel is predicted
    bool restart = false;             ///< all parameters were sent; holds to the end of the frame
    int rlsOrder = 0;
    int startLambda = 0;
    int lambda = 0;
    int stages = 0;
    std::array<int, kMaxStages> orders{};
    std::array<int, kMaxStages> steps{};
    int combinerStep = 0;
};

void ReadRlsLmsParameters(BitReader& bits, RlsLmsParameters& parameters);

/// The state of one channel. Until the first `Reset` it predicts nothing.
class RlsLmsPredictor {
public:
    static constexpr int kMaxRlsOrder = 30;

    /// One channel's share of a block.
    struct Work {
        RlsLmsPredictor* predictor;
        std::span<const int32_t> residual;
        int32_t* samples;
    };

    /// Runs one channel, or the two of a pair, which feed one RLS history. `starting` says that the block follows a
    /// `Reset`. False when the stream has given no forgetting factor.
    [[nodiscard]] static bool Run(const RlsLmsParameters& parameters, bool starting, std::span<const Work> channels);

    void Reset();
    void ResetMatrix();

private:
    using RlsVector = std::array<int32_t, kMaxRlsOrder>;
    using Predictions = std::array<int32_t, 2 + RlsLmsParameters::kMaxStages>;

    struct Stage {
        std::vector<int32_t> weights;
        std::vector<int32_t> inputs;  // The newest last.

        void Adapt(int step, int32_t input, int32_t error);
    };

    Predictions Predict(const RlsLmsParameters& parameters, const RlsVector& history);
    int32_t Combine(const RlsLmsParameters& parameters, const Predictions& predictions, int32_t residual);
    void AdaptRls(int order, int lambda, const RlsVector& history, int32_t error);
    int MultiplyMatrix(int order, const RlsVector& history, RlsVector& product) const;
    void UpdateMatrix(int order, int lambda, const RlsVector& product, const RlsVector& gains, int shift);

    int32_t lastSample_ = 0;
    RlsVector rlsHistory_{};  // The newest last.
    RlsVector rlsWeights_{};
    std::array<std::array<int64_t, kMaxRlsOrder>, kMaxRlsOrder> matrix_{};  // Symmetric; the lower half is kept.
    std::array<Stage, RlsLmsParameters::kMaxStages> stages_;
    Predictions combinerWeights_{};
};

}  // namespace qre::aac::als
