/*
 * Turns the spectrum and level of a background into a 15-bit description and back. A spectrum is
 * coded as what remains after a prediction from the last four codebook vectors: quantise()
 * searches both predictors and two codebook stages, then runs decode() on the result so that its
 * memory moves as the receiver's does. Both sides must therefore handle the same descriptions once
 * each and in the same order. The level takes a separate path, through a logarithm to one of 32
 * indices.
 */
#include "audio/speech/g729/sid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>

#include "audio/speech/g729/sid_tables.h"

namespace dazud::codecs::speech {
namespace {

// Frequencies are radians scaled by 2^13.
constexpr double kRadian = 8192;
constexpr int32_t kLowestLsf = 40;
constexpr int32_t kHighestLsf = 25681;
constexpr int32_t kLeastGap = 321;
constexpr int32_t kLeastCodebookGap = 10;
constexpr int32_t kBelowFirstLsf = 1029;  // 0.04 pi
constexpr int32_t kAboveLastLsf = 23677;  // 0.92 pi

constexpr size_t kSurvivors = 4;  // of the first stage of the search

using Vector = std::array<double, kLpOrder>;

struct Candidate {
    int predictor = 0;
    int firstStage = 0;
    Vector remainder{};
    double error = 0;
};

// The sweep runs upwards and compares each line with a neighbour that has already moved: with a
// gap of 321, lines at 1000, 1100 and 1200 become 1000, 1321 and 1642.
void spaceApart(Lsf& lsf, int32_t gap) {
    lsf.front() = std::max(lsf.front(), kLowestLsf);
    for (int i = 1; i < kLpOrder; ++i) lsf[i] = std::max(lsf[i], lsf[i - 1] + gap);
    lsf.back() = std::min(lsf.back(), kHighestLsf);
}

// G.729 3.2.4: errors count more where lines lie close together, which is at the peaks of the frequency content.
Vector searchWeights(const Lsf& lsf) {
    Vector weights{};
    for (int i = 0; i < kLpOrder; ++i) {
        const int32_t below = i == 0 ? kBelowFirstLsf : lsf[i - 1];
        const int32_t above = i == kLpOrder - 1 ? kAboveLastLsf : lsf[i + 1];
        // Neighbours a radian or more apart leave the weight at 1. At half a radian, 4096, the
        // closeness is 0.5 and the weight 1 + 10 * 0.25 = 3.5.
        const double closeness = std::max(1 - (above - below) / kRadian, 0.0);
        weights[i] = 1 + 10 * closeness * closeness;
    }
    weights[4] *= 1.2;
    weights[5] *= 1.2;
    return weights;
}

// The pairs of a predictor and a first-stage vector that come closest to that predictor's target, best first.
std::array<Candidate, kSurvivors> searchFirstStage(const std::array<Vector, 2>& targets) {
    std::array<Candidate, kSurvivors> best{};
    // Infinite errors make the empty places lose to the first real candidates.
    best.fill({.error = std::numeric_limits<double>::infinity()});
    for (int predictor = 0; predictor < std::ssize(kSidPredictors); ++predictor) {
        for (int index = 0; index < std::ssize(kSidFirstStage); ++index) {
            Candidate candidate{.predictor = predictor, .firstStage = index};
            for (int i = 0; i < kLpOrder; ++i) {
                candidate.remainder[i] = targets[predictor][i] - kSidFirstStage[index][i];
                candidate.error += candidate.remainder[i] * candidate.remainder[i];
            }
            // Each target was divided by its predictor's own `current` factors, so the raw errors
            // of the two predictors are on different scales until this weight is applied.
            candidate.error *= kSidPredictors[predictor].errorWeight;

            // The list stays sorted by error. A candidate goes behind those with an equal error,
            // so the one found first keeps the better place, and one no better than the fourth is
            // skipped.
            const auto place = std::ranges::upper_bound(best, candidate.error, {}, &Candidate::error);
            if (place == best.end()) continue;
            // Drops the worst candidate and opens a gap at the place of the new one.
            std::shift_right(place, best.end(), 1);
            *place = candidate;
        }
    }
    return best;
}

void searchSecondStage(std::span<const Candidate> candidates, const Vector& weights, Sid& sid) {
    double leastError = std::numeric_limits<double>::infinity();
    for (const Candidate& candidate : candidates) {
        const Lsf& current = kSidPredictors[candidate.predictor].current;
        for (int index = 0; index < std::ssize(kSidSecondStage); ++index) {
            double error = 0;
            for (int i = 0; i < kLpOrder; ++i) {
                // Multiplying by `current` undoes the division in quantise(), so the error is that
                // of the final frequencies and not of the codebook vector.
                const double difference = current[i] * (candidate.remainder[i] - kSidSecondStage[index][i]);
                error += weights[i] * difference * difference;
            }
            if (error >= leastError) continue;
            leastError = error;
            sid.predictor = candidate.predictor;
            sid.firstStage = candidate.firstStage;
            sid.secondStage = index;
        }
    }
}

}  // namespace

// The fields are not masked, so each must fit its width or it spills into its neighbour. Predictor
// 1, stages 3 and 2 and energy 5 give 32768 + 3072 + 128 + 10 = 0x8C8A, sent as 0x8C, 0x8A.
void packSid(const Sid& sid, uint8_t* bytes) {
    const int bits = sid.predictor << 15 | sid.firstStage << 10 | sid.secondStage << 6 | sid.energy << 1;
    bytes[0] = static_cast<uint8_t>(bits >> 8);
    bytes[1] = static_cast<uint8_t>(bits);
}

Sid unpackSid(const uint8_t* bytes) {
    const int bits = bytes[0] << 8 | bytes[1];
    // The top bit needs no mask, since two unsigned bytes leave nothing above it. The lowest bit
    // is ignored.
    return {.predictor = bits >> 15,
            .firstStage = (bits >> 10) & 31,
            .secondStage = (bits >> 6) & 15,
            .energy = (bits >> 1) & 31};
}

// B.4.2.1: -12 dB, then -4 to 12 dB in steps of 4, then 16 to 66 dB in steps of 2.
SidEnergy quantiseSidEnergy(double energy) {
    constexpr SidEnergy kQuietest{.index = 0, .decibels = -12};
    // Zero has no logarithm.
    if (energy <= 0) return kQuietest;

    constexpr int kMantissaBits = 30;
    int exponent = 0;
    // frexp() gives a mantissa from 0.5 up to but not including 1, so the scaled integer lies
    // between 2^29 and 2^30 and fits 32 bits.
    const Log2 log = log2Fixed(static_cast<int32_t>(std::ldexp(std::frexp(energy, &exponent), kMantissaBits)));
    // The base-2 logarithm in units of 1/1024, with the scaling by 2^30 taken off again. An energy
    // of 1 is 0.5 * 2^1, which gives 29 + 1 - 30 = 0.
    const int logQ10 = (log.exponent + exponent - kMantissaBits) * 1024 + shiftRightRound(log.fraction, 5);

    if (logQ10 < -2720) return kQuietest;
    if (logQ10 <= 4762) {
        // The lower bound keeps index 0 for the quietest level: at -2720 the formula alone gives
        // 0. An energy of 1, with logarithm 0, gives 10203 >> 12 = 2, which is 0 dB.
        const int index = std::max(1, ((logQ10 + 3401) * 3) >> 12);
        return {.index = index, .decibels = (index - 2) * 4};
    }
    // Just above 4762 the formula gives 5, an index of the coarser range, hence the lower bound of
    // 6. An energy of 100 has the logarithm 6803, which gives index 8 and 20 dB. Louder input
    // stays at 31.
    const int index = logQ10 <= 22111 ? std::max(6, (((logQ10 - 340) * 193) >> 17) - 1) : 31;
    return {.index = index, .decibels = (index + 2) * 2};
}

// `index` must be from 0 to 31, as quantiseSidEnergy() and unpackSid() give it.
int sidGain(int index) {
    return kSidGains[index];
}

void SidLsfQuantiser::quantise(const Lsp& lsp, Sid& sid) {
    Lsf lsf = lspToLsf(lsp, kRadian);
    // The search aims at lines twice as far apart as decode() asks for.
    spaceApart(lsf, 2 * kLeastGap);
    // The cap on the last line can bring it below its neighbour, which then moves down: with the
    // last line at 25681, the neighbour goes to 25360.
    if (lsf.back() < lsf[kLpOrder - 2]) lsf[kLpOrder - 2] = lsf.back() - kLeastGap;

    std::array<Vector, 2> targets{};
    for (int predictor = 0; predictor < std::ssize(targets); ++predictor) {
        for (int i = 0; i < kLpOrder; ++i) {
            // Solves the sum in decode() for the codebook vector: the frequency times 2^15, less
            // the prediction, divided by the predictor's weight for the current vector.
            targets[predictor][i] =
                (32768.0 * lsf[i] - predictedQ15(predictor, i)) / kSidPredictors[predictor].current[i];
        }
    }
    searchSecondStage(searchFirstStage(targets), searchWeights(lsf), sid);
    // Called for its effect on memory_; the frequencies it returns are not needed here.
    decode(sid);
}

Lsp SidLsfQuantiser::decode(const Sid& sid) {
    Lsf vector{};
    std::ranges::transform(kSidFirstStage[sid.firstStage], kSidSecondStage[sid.secondStage], vector.begin(),
                           std::plus{});
    for (int i = 1; i < kLpOrder; ++i) {
        // Lines that are too close move apart by equal amounts: 1000 and 1004 give (-4 + 10) >> 1
        // = 3 and become 997 and 1007.
        const int32_t overlap = std::max((vector[i - 1] - vector[i] + kLeastCodebookGap) >> 1, 0);
        vector[i - 1] -= overlap;
        vector[i] += overlap;
    }

    Lsf lsf{};
    for (int i = 0; i < kLpOrder; ++i) {
        lsf[i] = (kSidPredictors[sid.predictor].current[i] * vector[i] + predictedQ15(sid.predictor, i)) >> 15;
    }
    // The memory takes the codebook vector, not the frequencies, and only after predictedQ15() has
    // read the older entries for every line.
    pushNewest(memory_, vector);

    for (int i = 1; i < kLpOrder; ++i) {
        // Lines must ascend for the synthesis filter to be stable. One pass of swaps carries a
        // line that is too high upwards past its lower neighbours.
        if (lsf[i] < lsf[i - 1]) std::swap(lsf[i], lsf[i - 1]);
    }
    spaceApart(lsf, kLeastGap);
    return lsfToLsp(lsf, kRadian);
}

// The sum stays scaled by 2^15, so that decode() can add the current vector's share before it
// drops the fraction.
int32_t SidLsfQuantiser::predictedQ15(int predictor, int line) const {
    int32_t sum = 0;
    for (size_t age = 0; age < memory_.size(); ++age)
        sum += kSidPredictors[predictor].past[age][line] * memory_[age][line];
    return sum;
}

}  // namespace dazud::codecs::speech
