/*
 * Codes and decodes ADPCM at two to five bits per sample. Predict estimates the next sample from
 * past differences and signals, Quantise turns what remains into a code, and Reconstruct rebuilds
 * the sample from the code and adapts the predictor and the step size. Encoder and decoder share
 * Predict and Reconstruct, so their states stay equal as long as both start alike and see the same
 * codes in the same order.
 */
#include "primitives/audio/g726.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace primitives {
namespace {

using Level = G726Adpcm::Level;

// Blocks QUAN, RECONST, FUNCTW and FUNCTF, by magnitude. An output of -2048 stands for minus infinity.
constexpr Level kLevels16[] = {{260, 116, -22, 0}, {2047, 365, 439, 7}};
constexpr Level kLevels24[] = {{7, -2048, -4, 0}, {217, 135, 30, 1}, {330, 273, 137, 2}, {2047, 373, 582, 7}};
constexpr Level kLevels32[] = {{-125, -2048, -12, 0}, {79, 4, 18, 0},     {177, 135, 41, 0},  {245, 213, 64, 1},
                               {299, 273, 112, 1},    {348, 323, 198, 1}, {399, 373, 355, 3}, {2047, 425, 1122, 7}};
constexpr Level kLevels40[] = {{-123, -2048, 14, 0}, {-17, -66, 14, 0},  {67, 28, 24, 0},    {138, 104, 39, 0},
                               {197, 169, 40, 0},    {249, 224, 41, 1},  {297, 274, 58, 1},  {338, 318, 100, 1},
                               {377, 358, 141, 1},   {412, 395, 179, 1}, {444, 429, 219, 2}, {474, 459, 280, 3},
                               {501, 488, 358, 4},   {527, 514, 440, 5}, {552, 539, 529, 6}, {2047, 566, 696, 6}};
constexpr std::span<const Level> kLevelsByRate[] = {kLevels16, kLevels24, kLevels32, kLevels40};

constexpr int kFewestCodeBits = 2;
constexpr int kMostCodeBits = 5;
constexpr int kLargestSample = 8191;

constexpr int Wrap16(int value) {
    return static_cast<int16_t>(value);
}

constexpr int BitLength(int magnitude) {
    return static_cast<int>(std::bit_width(static_cast<unsigned>(magnitude)));
}

template <class T, size_t N>
void PushNewest(std::array<T, N>& history, T value) {
    for (size_t i = N - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = value;
}

// The neighbouring G.711 level above or below. The two zeros of mu-law count as one level.
G711Level NeighbourLevel(G711Level level, bool upwards, PcmLaw law) {
    if (upwards != level.negative) return {level.negative, std::min(level.magnitude + 1, G711Level::kLargest)};
    if (level.magnitude > 0) return {level.negative, level.magnitude - 1};
    // Both mu-law zeros expand to 0, so the step goes on to level 1. Those of A-law are 8 and -8,
    // so level 0 of the other sign is the neighbour.
    return {!level.negative, law == PcmLaw::MuLaw ? 1 : 0};
}

}  // namespace

// `codeBits` must be from 2 to 5, since it indexes the four tables.
G726Adpcm::G726Adpcm(int codeBits) : codeBits_(codeBits), levels_(kLevelsByRate[codeBits - kFewestCodeBits]) {}

uint8_t G726Adpcm::Encode(int sample) {
    const Estimate estimate = Predict();
    const int code = Quantise(sample, estimate);
    Reconstruct(code, estimate);
    return static_cast<uint8_t>(code);
}

int G726Adpcm::Decode(uint8_t code, PcmLaw law) {
    const Estimate estimate = Predict();
    const int sample = Reconstruct(code, estimate);
    if (law == PcmLaw::Linear) return std::clamp(sample, -kLargestSample - 1, kLargestSample);  // Annex A, LIMO
    // The estimate is still the one from before Reconstruct adapted the state, which is what the
    // code was quantised against.
    return CompressInStep(sample, code, estimate, law);
}

// FLOATA, FLOATB
G726Adpcm::Floating G726Adpcm::ToFloating(bool negative, int magnitude) {
    // 100 is 7 bits long and gives the mantissa 6400 >> 7 = 50, that is 50 / 64 of 2^7.
    const int exponent = BitLength(magnitude);
    const int mantissa = magnitude == 0 ? 32 : (magnitude << 6) >> exponent;
    return {negative, static_cast<uint8_t>(exponent), static_cast<uint8_t>(mantissa)};
}

// FMULT
int G726Adpcm::Multiply(int coefficient, Floating value) {
    const Floating factor = ToFloating(coefficient < 0, std::abs(coefficient >> 2) & 0x1FFF);
    // Coefficient 16384, which stands for 1, times 100 gives (32 * 50 + 48) >> 4 = 103 and then
    // 206: about twice the product, which Predict halves. The shifted mantissa can pass 32 bits,
    // hence int64_t.
    const int64_t mantissa = (factor.mantissa * value.mantissa + 48) >> 4;
    const int magnitude = static_cast<int>((mantissa << (factor.exponent + value.exponent)) >> 19) & 0x7FFF;
    return factor.negative != value.negative ? -magnitude : magnitude;
}

// ACCUM, LIMA, MIX
G726Adpcm::Estimate G726Adpcm::Predict() const {
    int zeroSum = 0;
    for (size_t i = 0; i < zeros_.size(); ++i) zeroSum += Multiply(zeros_[i], pastDifferences_[i]);
    const int poleSum = Multiply(poles_[0], pastSignals_[0]) + Multiply(poles_[1], pastSignals_[1]);

    const int slow = slowScale_ >> 6;
    // From a speed of 256 upwards the fast scale counts alone. At 128, a slow scale of 1000 and a
    // fast one of 1400 give 1200. The division rounds towards zero, unlike a shift.
    const int fastShare = std::min(speed_ >> 2, 64);
    return {.signal = Wrap16(zeroSum + poleSum) >> 1,
            .zerosOnly = Wrap16(zeroSum) >> 1,
            .scale = slow + (fastScale_ - slow) * fastShare / 64};
}

// SUBTA, LOG, SUBTB, QUAN
int G726Adpcm::Quantise(int sample, const Estimate& estimate) const {
    const int difference = sample - estimate.signal;
    const int magnitude = std::abs(difference);
    const int exponent = std::max(BitLength(magnitude) - 1, 0);
    // A base-2 logarithm with seven fraction bits: a difference of 100 gives 6 * 128 + 72 = 840.
    // At scale 2176 that leaves 840 - 544 = 296, which is index 4 at four bits.
    const int logarithm = (exponent << 7) + (((magnitude << 7) >> exponent) & 0x7F) - (estimate.scale >> 2);

    int index = 0;
    for (const Level& level : levels_.first(levels_.size() - 1)) index += logarithm > level.largestInput ? 1 : 0;

    // Only the lowest rate, which has no level of zero, ever sends the all-zero word.
    const bool inverted = difference < 0 || (index == 0 && codeBits_ != kFewestCodeBits);
    // Negative codes count down from the word of all ones: index 4 at four bits becomes 11.
    return inverted ? (1 << codeBits_) - 1 - index : index;
}

// RECONST, ADDA, ANTILOG and ADDB, then the adaptation to this sample.
int G726Adpcm::Reconstruct(int code, const Estimate& estimate) {
    const bool negative = (code >> (codeBits_ - 1)) != 0;
    const Level& level = levels_[static_cast<size_t>(negative ? (1 << codeBits_) - 1 - code : code)];
    const int logarithm = level.output + (estimate.scale >> 2);
    // Undoes the logarithm: code 4 at four bits and scale 2176 has 273 + 544 = 817, so ((128 + 49)
    // << 6) >> 7 = 88. An output of -2048 stays below zero and gives 0.
    const int magnitude = logarithm < 0 ? 0 : ((128 + (logarithm & 0x7F)) << (logarithm >> 7)) >> 7;
    const int difference = negative ? -magnitude : magnitude;
    const int sample = Wrap16(estimate.signal + difference);

    // This has to be judged before the adaptation, which overwrites tone_ and slowScale_.
    const bool transition = IsTransition(magnitude);
    AdaptPoles(Wrap16(difference + estimate.zerosOnly));
    AdaptZeros(negative, magnitude);
    // This belongs between its neighbours: AdaptPoles writes the pole that is tested, and
    // AdaptQuantiser reads tone_.
    tone_ = poles_[1] < -11776;
    AdaptQuantiser(level, estimate.scale);
    if (transition) {  // TRIGA, TRIGB
        poles_ = {};
        zeros_ = {};
        tone_ = false;
        // 256 gives the fast scale full weight in the next Predict.
        speed_ = 256;
    }
    // The histories move on last, because AdaptZeros compares this difference with the ones before
    // it.
    PushNewest(pastDifferences_, ToFloating(negative, magnitude));
    PushNewest(pastSignals_, ToFloating(sample < 0, std::abs(sample) & 0x7FFF));
    return sample;
}

// COMPRESS and SYNC: the output moves by one level if a following encoder would not arrive at the same code word.
uint8_t G726Adpcm::CompressInStep(int sample, int code, const Estimate& estimate, PcmLaw law) const {
    int magnitude = std::abs(sample) & 0x7FFF;
    if (sample < 0 && law == PcmLaw::ALaw) magnitude = std::max(magnitude - 1, 0);
    magnitude = 4 * std::min(magnitude, kLargestSample);
    const uint8_t compressed = CompressG711(law, static_cast<int16_t>(sample < 0 ? ~magnitude : magnitude));

    const int recoded = Quantise(ExpandG711(law, compressed) >> 2, estimate);
    if (recoded == code) return compressed;
    const int signBit = 1 << (codeBits_ - 1);
    // Flipping the sign bit sorts the codes by value: at four bits, 8 to 15 become 0 to 7, and 0
    // to 7 become 8 to 15.
    const bool tooLow = (recoded ^ signBit) < (code ^ signBit);
    return JoinG711Code(law, NeighbourLevel(SplitG711Code(law, compressed), tooLow, law));
}

// TRANS: a large difference right after a tone.
bool G726Adpcm::IsTransition(int magnitude) const {
    if (!tone_) return false;
    const int exponent = slowScale_ >> 15;
    const int threshold = exponent > 9 ? 31744 : (32 + ((slowScale_ >> 10) & 31)) << exponent;
    // The limit is three quarters of the threshold: a slowScale_ of 34816 gives (32 + 2) << 1 =
    // 68, so 51.
    return magnitude > (threshold + (threshold >> 1)) >> 1;
}

// UPA2, LIMC, UPA1, LIMD
void G726Adpcm::AdaptPoles(int partialSignal) {
    const bool negative = partialSignal < 0;
    const auto agreement = [&](bool pastNegative) {
        return partialSignal == 0 ? 0 : negative == pastNegative ? 1 : -1;
    };
    const int withLast = agreement(pastPartialSigns_[0]);
    const int withSecondLast = agreement(pastPartialSigns_[1]);

    auto& [first, second] = poles_;
    const int gradient = 16384 * withSecondLast - 4 * withLast * std::clamp(first, -8191, 8191);
    // The second pole goes first because it bounds the other one. Its cap of 12288 keeps 15360 -
    // second positive, so the bounds of the next clamp stay in order.
    second = std::clamp(second - (second >> 7) + (gradient >> 7), -12288, 12288);
    first = std::clamp(first - (first >> 8) + 192 * withLast, second - 15360, 15360 - second);
    PushNewest(pastPartialSigns_, negative);
}

// UPB
void G726Adpcm::AdaptZeros(bool negative, int magnitude) {
    const int leakShift = codeBits_ == kMostCodeBits ? 9 : 8;
    const int step = magnitude == 0 ? 0 : 128;
    for (size_t i = 0; i < zeros_.size(); ++i) {
        const int gradient = negative == pastDifferences_[i].negative ? step : -step;
        zeros_[i] = Wrap16(zeros_[i] - (zeros_[i] >> leakShift) + gradient);
    }
}

// FILTD, LIMB and FILTE for the scale factors; FILTA, FILTB, SUBTC and FILTC for the speed control.
void G726Adpcm::AdaptQuantiser(const Level& level, int scale) {
    fastScale_ = std::clamp(scale + ((32 * level.scaleWeight - scale) >> 5), 544, 5120);
    // slowScale_ holds 64 times the scale: 34816 stays where it is while fastScale_ is 544.
    slowScale_ += fastScale_ + (-slowScale_ >> 6);

    // The two means follow the same weight, by 1/32 and 1/128 of the distance per sample. The long
    // one counts in units four times finer, hence the factor 4 below.
    shortMean_ += (512 * level.speedWeight - shortMean_) >> 5;
    longMean_ += (2048 * level.speedWeight - longMean_) >> 7;
    const bool stationary = scale >= 1536 && !tone_ && std::abs(4 * shortMean_ - longMean_) < longMean_ >> 3;
    speed_ += ((stationary ? 0 : 512) - speed_) >> 4;
}

}  // namespace primitives
