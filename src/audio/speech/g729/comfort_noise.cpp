#include "audio/speech/g729/comfort_noise.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

namespace dazud::codecs::speech {
namespace {

using Subframe = std::span<int16_t, kSubframeSamples>;

constexpr int kGainScale = 8;
constexpr int kLargestPulse = 5000;
constexpr int kDrawsPerGaussian = 12;

// 3.7.1: the filter b30, which interpolates the past excitation to thirds of a sample; Q15.
constexpr std::array<int32_t, 31> kPitchInterpolation = {
    29443, 25207, 14701, 3143, -4402, -5850, -2783, 1211, 3130, 2259, 0,   -1652, -1666, -464, 756, 1099,
    550,   -245,  -634,  -451, 0,     308,   296,   78,   -120, -165, -79, 34,    91,    70,   0};

struct Pulse {
    int position;
    int sign;
};

// What a speech frame would have sent for a subframe, made up at random.
struct RandomParameters {
    int lag;               // the pitch lag is lag - thirds / 3
    int thirds;            // 0 to 2
    int32_t adaptiveGain;  // Q14
    std::array<Pulse, 4> pulses;
};

RandomParameters drawParameters(int16_t& seed) {
    const int first = randomNext(seed);
    const int second = randomNext(seed);
    const int third = randomNext(seed);
    // 3.8: three bits choose the place on a track of every fifth sample, the next one the sign.
    const auto pulse = [](int bits, int track) { return Pulse{(bits & 7) * 5 + track, (bits & 8) != 0 ? 1 : -1}; };

    constexpr std::array<int, 4> kFractions = {-1, 0, 1, 0};
    const int fraction = kFractions[first & 3];
    const int wholeLag = ((first >> 2) & 63) + kSubframeSamples;
    return {.lag = fraction > 0 ? wholeLag + 1 : wholeLag,
            .thirds = fraction > 0 ? 2 : -fraction,
            .adaptiveGain = third & 0x1FFF,
            .pulses = {pulse(first >> 8, 0), pulse(first >> 12, 1), pulse(second, 2),
                       pulse(second >> 5, 3 + ((second >> 4) & 1))}};
}

int64_t energyOf(Subframe samples) {
    return std::inner_product(samples.begin(), samples.end(), samples.begin(), int64_t{0});
}

// Gaussian noise with half the level that the whole excitation is to have.
void drawGaussian(int16_t& seed, double level, Subframe out) {
    for (int16_t& sample : out) {
        int32_t sum = 0;
        for (int i = 0; i < kDrawsPerGaussian; ++i) sum += randomNext(seed);
        sample = static_cast<int16_t>(sum >> 7);
    }
    const double scale = level / 2 * std::sqrt(kSubframeSamples / static_cast<double>(energyOf(out)));
    for (int16_t& sample : out) sample = roundToSample(sample * scale);
}

// 3.7.1. The past excitation lies in front of `excitation`; short lags reach into what has just been computed.
void repeatPastExcitation(const RandomParameters& parameters, Subframe excitation) {
    for (int16_t& sample : excitation) {
        const int16_t* past = &sample - parameters.lag;
        int64_t sum = 0;
        for (int i = 0; i < kInterpolationTaps; ++i) {
            sum += past[-i] * int64_t{kPitchInterpolation[3 * i + parameters.thirds]};
            sum += past[i + 1] * int64_t{kPitchInterpolation[3 * i + 3 - parameters.thirds]};
        }
        sample = saturate16(shiftRightRound(sum, 15));
    }
}

// B.4.4: the gain g of the pulses solves 4 g^2 + 2 b g = shortfall, b being the signed sum of what they land on.
std::optional<int> solvePulseGain(const RandomParameters& parameters, Subframe excitation, double shortfall) {
    double b = 0;
    for (const Pulse& pulse : parameters.pulses) b += pulse.sign * excitation[pulse.position];
    const double discriminant = b * b + 4 * shortfall;
    if (discriminant < 0) return std::nullopt;
    const double root = std::sqrt(discriminant);
    const double smallerGain = ((b >= 0 ? root : -root) - b) / 4;
    return std::clamp<int>(roundToSample(smallerGain), -kLargestPulse, kLargestPulse);
}

void makeExcitation(ComfortNoiseState& state, Subframe excitation, ScratchArena scratch) {
    const double level = static_cast<double>(state.currentGain) / kGainScale;
    const RandomParameters parameters = drawParameters(state.seed);
    auto& gaussian = scratch.reserveScratch<int16_t, kSubframeSamples>();
    drawGaussian(state.seed, level, gaussian);

    repeatPastExcitation(parameters, excitation);
    for (int i = 0; i < kSubframeSamples; ++i) {
        excitation[i] = addSat16(shiftRightRound(int64_t{parameters.adaptiveGain} * excitation[i], 14), gaussian[i]);
    }

    const double wanted = kSubframeSamples * level * level;
    auto gain = solvePulseGain(parameters, excitation, wanted - static_cast<double>(energyOf(excitation)));
    if (!gain) {  // too loud already: do without the past, which leaves a quarter of the energy
        std::ranges::copy(gaussian, excitation.begin());
        gain = solvePulseGain(parameters, excitation, 0.75 * wanted);
    }
    for (const Pulse& pulse : parameters.pulses) {
        excitation[pulse.position] = addSat16(excitation[pulse.position], pulse.sign * gain.value_or(0));
    }
}

// 1/A(z), whose memory lies in front of `output`. False if a sample had to be clipped.
bool synthesise(const LpFilter& filter, Subframe excitation, Subframe output) {
    bool fits = true;
    for (int n = 0; n < kSubframeSamples; ++n) {
        const int16_t* current = &output[n];
        double sum = excitation[n];
        for (int i = 1; i <= kLpOrder; ++i) sum -= filter[i] * current[-i];
        output[n] = roundToSample(sum);
        fits = fits && std::abs(sum - output[n]) < 1;
    }
    return fits;
}

// B.4.4: the level jumps at the start of a silence and then moves an eighth of the way per frame.
void followDescription(ComfortNoiseState& state, const uint8_t* bytes, NoiseFrame type) {
    if (type != NoiseFrame::NoData) {
        const Sid sid = unpackSid(bytes);
        state.sidGain = sidGain(sid.energy);
        state.lspSid = state.lsfQuantiser.decode(sid);
    }
    const int smoothed =
        addSat16(shiftRightRound(int64_t{state.currentGain} * 7, 3), shiftRightRound(state.sidGain, 3));
    state.currentGain = type == NoiseFrame::FirstSid ? state.sidGain : smoothed;
}

}  // namespace

void decodeComfortNoise(ComfortNoiseState& state, const uint8_t* bytes, NoiseFrame type, Frame& output,
                        ScratchArena scratch) {
    followDescription(state, bytes, type);

    const auto excitation = std::span(state.excitation).last<kFrameSamples>();
    const std::array<Subframe, 2> subframes = {excitation.first<kSubframeSamples>(),
                                               excitation.last<kSubframeSamples>()};
    for (const Subframe subframe : subframes) makeExcitation(state, subframe, scratch);

    Lsp halfway{};
    std::ranges::transform(state.previousLsp, state.lspSid, halfway.begin(),
                           [](double a, double b) { return (a + b) / 2; });
    const std::array<LpFilter, 2> filters = {lspToFilter(halfway), lspToFilter(state.lspSid)};
    state.previousLsp = state.lspSid;

    for (size_t i = 0; i < subframes.size(); ++i) {
        std::shift_left(state.synthesis.begin(), state.synthesis.end(), kSubframeSamples);
        const Subframe noise = std::span(state.synthesis).last<kSubframeSamples>();
        if (!synthesise(filters[i], subframes[i], noise)) {
            for (int16_t& sample : state.excitation) sample >>= 2;
            synthesise(filters[i], subframes[i], noise);
        }

        const auto out = std::span(output).subspan(i * kSubframeSamples).first<kSubframeSamples>();
        if (state.postFilter) {
            state.postProcessor.process(filters[i], state.synthesis, out);
        } else {
            std::ranges::transform(noise, out.begin(), [](int16_t sample) { return shiftLeftSat16(sample, 1); });
        }
    }
    std::shift_left(state.excitation.begin(), state.excitation.end(), kFrameSamples);
}

}  // namespace dazud::codecs::speech
