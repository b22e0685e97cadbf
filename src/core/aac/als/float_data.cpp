/*
 * Turns decoded integers into the bit patterns of 32-bit floats, in place. For each channel,
 * Decode settles the multiplier, and DecodeChannel reads an exponent and up to two sets of values:
 * whole floats where the integer is 0, and mantissa differences elsewhere. Exponents, multipliers
 * and the dictionary's state carry over between frames until a random access frame resets them, so
 * frames must be decoded in order.
 */
#include "core/aac/als/float_data.h"

#include <algorithm>
#include <bit>

namespace qre::aac::als {
namespace {

constexpr int kMantissaBits = 23;
constexpr int kExponentBias = 127;
constexpr uint32_t kHiddenBit = 1U << kMantissaBits;
constexpr uint32_t kSignBit = 1U << 31;

uint32_t FloatBits(int32_t sample) {
    return std::bit_cast<uint32_t>(static_cast<float>(sample));
}

int ExponentField(int32_t sample) {
    return static_cast<int>((FloatBits(sample) & ~kSignBit) >> kMantissaBits);
}

}  // namespace

// The sample must not be 0, which has no leading one to restore. With an exponent of 127 and no
// multiplier or difference, 2^23 has the field 150 and becomes 150 - 23 + 127 - 127 = 127, the
// float 1.0.
uint32_t FloatDecoder::Scaling::Apply(int32_t sample, uint32_t difference) const {
    // The integers stand for fractions of 2^23.
    int field = ExponentField(sample) - kMantissaBits + exponent - kExponentBias;
    uint64_t mantissa = FloatBits(sample) % kHiddenBit | kHiddenBit;
    const auto normalize = [&] {
        if ((mantissa & 2 * kHiddenBit) == 0) return;
        mantissa >>= 1;
        ++field;
    };

    if (multiplier != 0) {
        const uint64_t product = mantissa * (multiplier | kHiddenBit);
        // The product of two 24-bit mantissas has 47 or 48 bits. As 1.5 times 1.5 is 2.25, the
        // carry is 1 and the mantissa becomes 1.125 with the exponent raised by one.
        const int carry = static_cast<int>(product >> (2 * kMantissaBits + 1));
        const int shift = kMantissaBits + carry;
        // Rounds to nearest, and ties to even: the last kept bit tips an exact half upwards only
        // if it is odd. Rounding up can reach 2^24, hence the normalization.
        mantissa = (product + (uint64_t{1} << (shift - 1)) - 1 + (product >> shift & 1)) >> shift;
        field += carry;
        normalize();
    }
    // The difference has at most 23 bits, so the sum stays below 2^25 and one normalizing shift is
    // enough.
    mantissa += difference;
    normalize();
    return static_cast<uint32_t>(mantissa % kHiddenBit) + (static_cast<uint32_t>(field) << kMantissaBits) +
           (FloatBits(sample) & kSignBit);
}

// Reads a value for each sample whose width is not 0. Compressed values are padded to whole bytes.
template <class Width>
bool FloatDecoder::ReadValues(BitReader& bits, std::span<const int32_t> samples, Width widthOf) {
    const bool compressed = bits.ReadFlag();
    if (compressed) {
        size_t size = 0;
        for (const int32_t sample : samples) size += (widthOf(sample) + 7) / 8;
        bytes_.resize(size);
        if (!dictionary_.Decode(bits, bytes_)) return false;
    }

    BitReader unpacked(bytes_);
    for (size_t n = 0; n < samples.size(); ++n) {
        // The two passes fill different slots, those of zero and of nonzero samples, so neither
        // disturbs the other's values.
        values_[n] |= (compressed ? unpacked : bits).Read(widthOf(samples[n]));
        unpacked.AlignToByte();
    }
    return true;
}

bool FloatDecoder::DecodeChannel(BitReader& bits, Scaling& scaling, std::span<int32_t> samples) {
    const int maxWidth = 8 * bits.Read(2);
    const bool hasWholeFloats = bits.ReadFlag();
    if (bits.ReadFlag()) scaling.exponent = bits.Read(8);

    const auto wholeWidth = [](int32_t sample) { return sample == 0 ? 32 : 0; };
    const auto differenceWidth = [&](int32_t sample) {
        // Counts the mantissa bits an integer leaves unused: 23 for 1, 21 for 5 and 0 for 2^23. A
        // multiplier can alter any of them, so all 23 are then allowed for, up to `maxWidth`.
        const int fractionBits = kExponentBias + kMantissaBits - ExponentField(sample);
        return sample == 0 ? 0 : std::clamp(scaling.multiplier != 0 ? kMantissaBits : fractionBits, 0, maxWidth);
    };
    // A zero sample without a whole float keeps this 0, which is the pattern of 0.0.
    values_.assign(samples.size(), 0);
    if (hasWholeFloats && !ReadValues(bits, samples, wholeWidth)) return false;
    if (maxWidth != 0 && !ReadValues(bits, samples, differenceWidth)) return false;
    bits.AlignToByte();

    for (size_t n = 0; n < samples.size(); ++n) {
        samples[n] = static_cast<int32_t>(samples[n] == 0 ? values_[n] : scaling.Apply(samples[n], values_[n]));
    }
    return !bits.Overrun();
}

bool FloatDecoder::Decode(BitReader& bits, bool randomAccess, std::span<const std::span<int32_t>> channels) {
    if (randomAccess) {
        std::ranges::fill(channels_, Scaling{});
        dictionary_.Reset();
    }
    const bool hasMultipliers = bits.ReadFlag();
    for (size_t channel = 0; channel < channels.size(); ++channel) {
        Scaling& scaling = channels_[channel];
        if (!hasMultipliers) scaling.multiplier = 0;
        // A channel whose flag is not set keeps its multiplier from the frame before.
        if (hasMultipliers && bits.ReadFlag()) scaling.multiplier = bits.Read(kMantissaBits);
        if (!DecodeChannel(bits, scaling, channels[channel])) return false;
    }
    return true;
}

}  // namespace qre::aac::als
