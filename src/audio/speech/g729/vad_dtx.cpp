/*
 * Decides frame by frame whether to send speech, a new description of the background, or nothing.
 * analyseFrame() shifts the filtered frame into the signal history, derives its autocorrelation
 * and prediction and asks the voice detector; for a frame without speech, describeNoise() then
 * weighs the background against the last description. Autocorrelations are also stored during
 * speech, so recent ones are at hand when a silence starts. All memory is in VadDtxState, which
 * belongs to one stream and must see its frames in order.
 */
#include "audio/speech/g729/vad_dtx.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <span>

namespace dazud::codecs::speech {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

constexpr int kLeastSidInterval = 3;
// A difference of exactly 2 dB, one step of the upper energy range, is no change yet; a step of 4
// dB in the lower range is.
constexpr int kLevelChangeDecibels = 2;
// The old filter has to leave about 15 % more residual energy than the new one to count as
// changed. The average of the background is held to a stricter 10 % or so.
constexpr double kSpectrumChanged = 1 + 4855.0 / 32768;
constexpr double kSpectrumSteady = 1 + 3161.0 / 32768;
constexpr double kExcitationPerResidual = 4 * 26.0 / 32768;

// 3.2.1: half a Hamming window and a quarter of a cosine.
const std::array<double, kAnalysisSamples>& analysisWindow() {
    // Computed on the first call and shared by all later ones.
    static const auto kWindow = [] {
        constexpr int kRise = 200;
        std::array<double, kAnalysisSamples> window{};
        for (int n = 0; n < kAnalysisSamples; ++n) {
            // Rises from 0.08 to nearly 1 at sample 199, starts the cosine at 1 and falls to about
            // 0.03 at sample 239, so the newest samples fade out fast.
            window[n] = n < kRise ? 0.54 - 0.46 * std::cos(kTwoPi * n / 399) : std::cos(kTwoPi * (n - kRise) / 159);
        }
        return window;
    }();
    return kWindow;
}

Autocorrelation autocorrelate(const std::array<int16_t, kAnalysisSamples>& signal, ScratchArena scratch) {
    auto& windowed = scratch.reserveScratch<double, kAnalysisSamples>();
    std::ranges::transform(signal, analysisWindow(), windowed.begin(), std::multiplies{});
    Autocorrelation r{};
    for (int lag = 0; lag < std::ssize(r); ++lag) {
        r[lag] = std::inner_product(windowed.begin() + lag, windowed.end(), windowed.begin(), 0.0);
    }
    r[0] += 0.5;  // so that silence has a logarithm
    return r;
}

// G.729 3.2.1: widens the peaks of the frequency content by 60 Hz, over a floor of white noise at -40 dB.
Autocorrelation applyLagWindow(Autocorrelation r) {
    for (int lag = 1; lag < std::ssize(r); ++lag) {
        const double width = kTwoPi * 60 * lag / kSampleRate;
        // Lag 0 is left alone. Dividing all the others by 1.0001 gives the same predictor as
        // raising lag 0 by 0.01 %.
        r[lag] *= std::exp(-width * width / 2) / 1.0001;
    }
    return r;
}

Autocorrelation sumOf(std::span<const Autocorrelation> terms) {
    Autocorrelation sum{};
    for (const Autocorrelation& term : terms) std::ranges::transform(sum, term, sum.begin(), std::plus{});
    return sum;
}

// B.4.1.3: whether `filter` predicts the latest frames worse than their own filter does, by more than a factor.
bool fitsWorse(const DtxState& dtx, const LpFilter& filter, double factor) {
    return filteredEnergy(filter, sumOf(dtx.frames)) > factor * dtx.prediction.residualEnergy;
}

// B.4.2.2: a steady background is better described by its average than by the latest frames.
LpFilter chooseSidFilter(const DtxState& dtx) {
    // The average covers three pairs of frames. analyseFrame() adds a pair after describeNoise()
    // has run, so a pair that ends with this frame is not in it yet.
    Prediction average;
    updatePrediction(sumOf(dtx.pairs), average);
    return fitsWorse(dtx, average.filter, kSpectrumSteady) ? dtx.prediction.filter : average.filter;
}

// B.4.1: a description goes out when a silence starts, and then only when the background has changed.
FrameType describeNoise(DtxState& dtx, bool afterSpeech, Sid& sid) {
    // Must be read before updatePrediction() replaces it.
    const double previousResidual = dtx.prediction.residualEnergy;
    updatePrediction(sumOf(dtx.frames), dtx.prediction);
    const double residual = dtx.prediction.residualEnergy;
    // The prediction stands still during speech, so after speech the previous residual dates from
    // an earlier silence and is left out of the mean.
    const double meanResidual = afterSpeech ? residual : (residual + previousResidual) / 2;
    const SidEnergy energy = quantiseSidEnergy(kExcitationPerResidual * meanResidual);

    if (!afterSpeech) {
        // Once set, `changed` stays set until a description goes out, so a change seen too early
        // for sending is not lost.
        dtx.changed = dtx.changed || fitsWorse(dtx, dtx.reference, kSpectrumChanged) ||
                      std::abs(energy.decibels - dtx.sidDecibels) > kLevelChangeDecibels;
        // After a description, the next two frames send nothing whatever they hold; the third may
        // send. The cap keeps the count from growing through a long silence.
        dtx.framesSinceSid = std::min(dtx.framesSinceSid + 1, kLeastSidInterval);
        if (dtx.framesSinceSid < kLeastSidInterval || !dtx.changed) return FrameType::NoData;
    }

    dtx.framesSinceSid = 0;
    dtx.changed = false;
    dtx.reference = chooseSidFilter(dtx);
    dtx.sidDecibels = energy.decibels;
    // This moves the quantiser's memory, so it may run only when the description is really sent;
    // otherwise the decoder's memory would fall out of step.
    dtx.lsfQuantiser.quantise(filterToLsp(dtx.reference), sid);
    sid.energy = energy.index;
    return FrameType::SilenceDescription;
}

}  // namespace

FrameType analyseFrame(VadDtxState& state, const Frame& input, Sid& sid, ScratchArena scratch) {
    // shift_left() returns the end of what it kept, which is where the new frame goes.
    const auto vacated = std::shift_left(state.signal.begin(), state.signal.end(), kFrameSamples);
    std::ranges::transform(input, vacated, [&](int16_t sample) { return state.preProcessing.filter(sample); });

    const Autocorrelation r = autocorrelate(state.signal, scratch);
    const Autocorrelation smoothed = applyLagWindow(r);
    updatePrediction(smoothed, state.prediction);

    // The span starts with the classified frame and ends with the first sample of the look-ahead,
    // so that a sign change after the frame's last sample counts too.
    const auto classified = std::span(state.signal).last(kFrameSamples + kLookAhead).first(kFrameSamples + 1);
    const VoiceFeatures features = measureVoiceFeatures(smoothed, state.prediction.filter, classified);
    // Must be asked before isSpeech(), which stores its own decision as the latest.
    const bool afterSpeech = state.detector.wasSpeech();
    const bool speech = state.detector.isSpeech(features, state.prediction.secondReflection);

    DtxState& dtx = state.dtx;
    // Stored without the lag window, and before describeNoise(), which counts this frame among the
    // latest two.
    pushNewest(dtx.frames, r);
    const FrameType type = speech ? FrameType::Speech : describeNoise(dtx, afterSpeech, sid);
    // Starts as true, so the first frame clears it and pairs are added after frames 2, 4, 6 and so
    // on, without overlap.
    dtx.pairComplete = !dtx.pairComplete;
    if (dtx.pairComplete) pushNewest(dtx.pairs, sumOf(dtx.frames));
    return type;
}

}  // namespace dazud::codecs::speech
