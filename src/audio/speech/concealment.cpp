/*
 * Each frame, received or made up, passes through storeFrame, which appends it to the history and
 * hands back output that lags by 30 samples. The first lost frame copies the history, finds its
 * pitch and replays the last period; the next two lengthen the replayed block, and later ones fade
 * out to silence. When a frame arrives again, the replay goes on for a short overlap and is faded
 * into it. The erase count picks the stage, so it is read before it is changed.
 */
#include "audio/speech/concealment.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "audio/speech/fixed_point.h"

namespace dazud::codecs::speech {
namespace {

constexpr int kShortestPitch = 40;
// Offsets count up from the longest lag: offset 0 is a pitch of 120 and offset 80 a pitch of 40.
constexpr int kLargestOffset = kLongestPitch - kShortestPitch;
constexpr int kCorrelationLength = 160;
constexpr int kEnergyFloor = 250;
constexpr int kCoarseStep = 2;

constexpr int kMostPeriods = 3;
constexpr int kAudibleErasures = 6;
constexpr int kOverlapGrowth = 32;

constexpr int32_t kOneQ30 = 1 << 30;
constexpr int32_t kFadePerFrame = kOneQ30 / 5;
constexpr int32_t kFadePerSample = kFadePerFrame / kFrameSamples;

// One pass of the pitch search over the offsets `first` to `last`, taking every `step`th offset and sample.
struct PitchPass {
    int first;
    int last;
    int step;
};

int32_t sumOfProducts(const int16_t* x, const int16_t* y, int length, int step, int shift) {
    int64_t sum = 0;
    // The product of two 16-bit values fits an int even for -32768 squared; each is shifted before
    // it is added, and the 64-bit sum is saturated once at the end.
    for (int i = 0; i < length; i += step) sum += (x[i] * y[i]) >> shift;
    return saturate32(sum);
}

// How far products are scaled down so that their sums keep to 32 bits.
int workingShift(const int16_t* target, const int16_t* candidates, PitchPass pass) {
    const auto energyOf = [&](const int16_t* x, int length) {
        // The added 2^16 keeps the upper half of each energy at 1 or more, so their product is not
        // 0 even for silence.
        return addSat32(1 << 16, sumOfProducts(x, x, length, pass.step, 7));
    };
    const int32_t targetEnergy = energyOf(target, kCorrelationLength);
    const int32_t spanEnergy = energyOf(candidates + pass.first, kCorrelationLength + pass.last - pass.first);
    const int excess = std::max(15 - norm32((spanEnergy >> 16) * (targetEnergy >> 16)), 0);
    // The result lies between 0 and 7: silence gives max(0, 7 - 14) = 0, full scale gives 7.
    return std::max((excess + 1) / 2, 7 - norm32(spanEnergy));
}

// Cuts a value to a 16-bit mantissa. A double holds the product of three of those exactly.
double toShortMantissa(int32_t value) {
    const int shifts = normalise32(value);
    return std::ldexp(value >> 16, 16 - shifts);
}

int findBestOffset(const ConcealmentState::History& history, PitchPass pass) {
    const int16_t* target = history.data() + history.size() - kCorrelationLength;
    const int16_t* candidates = target - kLongestPitch;
    const int shift = workingShift(target, candidates, pass);

    int best = pass.first;
    double bestSquare = 0;
    double bestEnergy = 0;
    for (int offset = pass.first; offset <= pass.last; offset += pass.step) {
        const int16_t* candidate = candidates + offset;
        const double correlation =
            toShortMantissa(sumOfProducts(target, candidate, kCorrelationLength, pass.step, shift));
        // Squaring with the sign kept ranks a candidate in opposite phase below one that does not
        // match at all.
        const double square = correlation * std::abs(correlation);
        // With a shift of at most 7 the floor stays at 250 >> 7 = 1 or more, so the energy is
        // positive and a silent candidate can be compared.
        const double energy = toShortMantissa(
            std::max(sumOfProducts(candidate, candidate, kCorrelationLength, pass.step, shift), kEnergyFloor >> shift));
        // Cross-multiplying avoids a division, and with both best values at 0 the first candidate
        // is taken. In pure silence the ties lead to the last offset, a pitch of 40.
        if (square * bestEnergy >= bestSquare * energy) {  // the score is square / energy; a tie goes to the later
            best = offset;
            bestSquare = square;
            bestEnergy = energy;
        }
    }
    return best;
}

// Fades `left` out and `right` in. `out` may be `right`.
void crossFade(const int16_t* left, const int16_t* right, std::span<int16_t> out) {
    // Weights are Q30 and used as Q14. With 10 samples the right side starts at a tenth, not at 0.
    // The length must not be 0; a quarter of the shortest pitch gives 10.
    const int32_t increment = kOneQ30 / static_cast<int32_t>(out.size());
    int32_t rightWeight = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        rightWeight += increment;
        const int32_t leftWeight = kOneQ30 - rightWeight;
        out[i] = saturate16(shiftRightRound((leftWeight >> 16) * left[i] + (rightWeight >> 16) * right[i], 14));
    }
}

// Fades the synthetic signal, at the level to which it has sunk, into the start of the first frame that arrives.
void crossFadeAtEnd(std::span<const int16_t> synthetic, int eraseCount, Frame& frame) {
    // Matches the level that attenuate has reached: 65536 after one lost frame, 52429 after two
    // and 0 after six, when the frame just fades in from silence.
    const int32_t gainQ16 = std::max(0, 65536 + 65536 * (1 - eraseCount) / 5);
    const int32_t increment = kOneQ30 / static_cast<int32_t>(synthetic.size());
    int32_t syntheticWeight = (kOneQ30 >> 16) * gainQ16;
    int32_t frameWeight = 0;
    for (size_t i = 0; i < synthetic.size(); ++i) {
        syntheticWeight -= (increment >> 16) * gainQ16;
        frameWeight += increment;
        frame[i] =
            saturate16(shiftRightRound((frameWeight >> 16) * frame[i] + (syntheticWeight >> 16) * synthetic[i], 14));
    }
}

void readSynthetic(ConcealmentState& state, std::span<int16_t> out) {
    const auto block = std::span(state.pitchBuffer).last(state.pitchBlockLength);
    for (int16_t& sample : out) {
        sample = block[state.pitchOffset];
        if (++state.pitchOffset == state.pitchBlockLength) state.pitchOffset = 0;
    }
}

// Makes the block one period longer, and lets its end run smoothly into its new start.
void addPeriod(ConcealmentState& state) {
    state.pitchBlockLength += state.pitch;
    const std::span buffer(state.pitchBuffer);
    // These are the samples just ahead of the longer block. Fading the end of the buffer into them
    // makes the wrap back to the block's start continuous. The original end comes from
    // lastQuarter, since an earlier period has already overwritten it in the buffer. Three periods
    // of 120 plus 30 samples use up the whole buffer.
    const int16_t* beforeBlock = buffer.last(state.pitchBlockLength + state.overlapLength).data();
    crossFade(state.lastQuarter.data(), beforeBlock, buffer.last(state.overlapLength));
}

void startErasure(ConcealmentState& state, Frame& output) {
    state.pitchBuffer = state.history;
    state.pitch = findConcealmentPitch(state.history);
    state.overlapLength = state.pitch / 4;
    state.pitchOffset = 0;
    state.pitchBlockLength = 0;

    const auto seam = std::span(state.pitchBuffer).last(state.overlapLength);
    // Must be saved before addPeriod, which overwrites this part of the buffer.
    std::ranges::copy(seam, state.lastQuarter.begin());
    addPeriod(state);
    // The end of the history has not been delivered yet, thanks to the delay of 30 samples, so the
    // smoothed seam can still replace it.
    std::ranges::copy_backward(seam, state.history.end());
    readSynthetic(state, output);
}

// Repeating one period for long sounds like a beep, so the second and third lost frames draw on more of the past.
void widenErasure(ConcealmentState& state, Frame& output) {
    std::array<int16_t, kConcealmentDelay> oldTail{};
    const int offset = state.pitchOffset;
    // Reads how the old block would have gone on. This has to precede addPeriod, which changes
    // both the block and its length.
    readSynthetic(state, std::span(oldTail).first(state.overlapLength));
    // Going back by whole periods keeps the phase. With a pitch of 50, the first frame leaves the
    // offset at 80 - 50 = 30, and the second reads on from 30 in a block of 100.
    state.pitchOffset = offset;
    while (state.pitchOffset > state.pitch) state.pitchOffset -= state.pitch;

    addPeriod(state);
    readSynthetic(state, output);
    crossFade(oldTail.data(), output.data(), std::span(output).first(state.overlapLength));
}

void attenuate(int eraseCount, Frame& frame) {
    // eraseCount is the number of frames lost before this one: the second lost frame falls from
    // 1.0 to 0.8, the sixth from 0.2 to about 0.
    int32_t gain = kOneQ30 - (eraseCount - 1) * kFadePerFrame;
    for (int16_t& sample : frame) {
        sample = static_cast<int16_t>((int64_t{gain >> 14} * sample) >> 16);
        gain -= kFadePerSample;
    }
}

void storeFrame(ConcealmentState& state, Frame& frame) {
    const auto vacated = std::shift_left(state.history.begin(), state.history.end(), kFrameSamples);
    std::ranges::copy(frame, vacated);
    // Hands back samples 280 to 359 of the 390; the last 30 stay behind for startErasure to alter.
    std::copy_n(vacated - kConcealmentDelay, kFrameSamples, frame.begin());
}

}  // namespace

int findConcealmentPitch(const ConcealmentState::History& history) {
    // The coarse pass tries each second offset on each second sample; the fine pass then checks
    // its winner and the direct neighbours in full.
    const int coarse = findBestOffset(history, {.first = 0, .last = kLargestOffset, .step = kCoarseStep});
    const PitchPass fine{.first = std::max(coarse - 1, 0), .last = std::min(coarse + 1, kLargestOffset), .step = 1};
    return kLongestPitch - findBestOffset(history, fine);
}

void concealmentAddFrame(ConcealmentState& state, Frame& frame) {
    if (state.eraseCount > 0) {
        Frame synthetic;
        // The overlap grows with the gap: at a pitch of 80 it is 20 samples after one lost frame,
        // 52 after two and, capped by the frame, 80 after three.
        const int length = std::min(state.overlapLength + kOverlapGrowth * (state.eraseCount - 1), kFrameSamples);
        const auto overlap = std::span(synthetic).first(length);
        readSynthetic(state, overlap);
        crossFadeAtEnd(overlap, state.eraseCount, frame);
        state.eraseCount = 0;
    }
    storeFrame(state, frame);
}

void concealFrame(ConcealmentState& state, Frame& output) {
    if (state.eraseCount == 0) {
        startErasure(state, output);
    } else if (state.eraseCount < kMostPeriods) {
        widenErasure(state, output);
        attenuate(state.eraseCount, output);
    } else if (state.eraseCount < kAudibleErasures) {
        readSynthetic(state, output);
        attenuate(state.eraseCount, output);
    } else {
        // Silence is stored like any other frame, so the last 30 samples of the frame before it
        // still come out first.
        output.fill(0);
    }
    state.eraseCount = std::min(state.eraseCount + 1, kAudibleErasures);  // longer erasures are all alike
    storeFrame(state, output);
}

}  // namespace dazud::codecs::speech
