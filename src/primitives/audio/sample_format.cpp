/*
 * Converts stored PCM to floats and back, one sample at a time. ToFloat gathers the bytes into a
 * 32-bit word, lowest first, and Decode scales it; FromFloat takes the opposite path through
 * Encode. The size is a template parameter, so a table entry fixes it, while coding and byte order
 * are looked up at run time.
 */
#include "primitives/audio/sample_format.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace primitives {
namespace {

template <int Bytes>
constexpr int64_t kFullScale = int64_t{1} << (8 * Bytes - 1);

// Which byte of a stored sample holds the bits from 8 x `significance` up.
template <int Bytes>
int BytePosition(SampleFormat format, int significance) {
    return format.bigEndian ? Bytes - 1 - significance : significance;
}

template <int Bytes>
float Decode(uint32_t word, SampleCoding coding) {
    if (coding == SampleCoding::Float) return std::bit_cast<float>(word);
    // Flipping the sign bit turns two's complement into offset binary, so no size needs sign
    // extension: 16-bit 0xFFFF becomes 0x7FFF, and less 0x8000 that is -1.
    const int64_t offsetBinary = coding == SampleCoding::Unsigned ? word : word ^ kFullScale<Bytes>;
    return static_cast<float>(offsetBinary - kFullScale<Bytes>) / kFullScale<Bytes>;
}

template <int Bytes>
uint32_t Encode(float value, SampleCoding coding) {
    if (coding == SampleCoding::Float) return std::bit_cast<uint32_t>(value);
    // A NaN would pass through std::clamp unchanged.
    if (std::isnan(value)) value = 0;
    const bool isUnsigned = coding == SampleCoding::Unsigned;
    const double lowest = isUnsigned ? 0 : -kFullScale<Bytes>;
    // `value + 1` is rounded as a float before it widens, just as in the AVX2 kernel; adding in
    // double could give different results.
    const double scaled = static_cast<double>(isUnsigned ? value + 1 : value) * kFullScale<Bytes>;
    const double limited = std::clamp(scaled, lowest, lowest + 2 * kFullScale<Bytes> - 1);
    // In the default rounding mode llrint takes ties to even, like the vector conversion used for
    // 24 bits. Negative results wrap, which leaves their two's complement in the low bytes.
    return static_cast<uint32_t>(Bytes == 3 ? std::llrint(limited) : std::llround(limited));
}

template <int Bytes>
void ToFloat(const uint8_t* source, SampleFormat format, float* destination, size_t count) {
    for (size_t n = 0; n < count; ++n, source += Bytes) {
        uint32_t word = 0;
        for (int i = 0; i < Bytes; ++i) word |= uint32_t{source[BytePosition<Bytes>(format, i)]} << (8 * i);
        destination[n] = Decode<Bytes>(word, format.coding);
    }
}

template <int Bytes>
void FromFloat(const float* source, uint8_t* destination, SampleFormat format, size_t count) {
    for (size_t n = 0; n < count; ++n, destination += Bytes) {
        const uint32_t word = Encode<Bytes>(source[n], format.coding);
        for (int i = 0; i < Bytes; ++i)
            destination[BytePosition<Bytes>(format, i)] = static_cast<uint8_t>(word >> (8 * i));
    }
}

constexpr SampleFormatKernels kPlainSampleFormats = {
    .toFloat = {ToFloat<1>, ToFloat<2>, ToFloat<3>, ToFloat<4>},
    .fromFloat = {FromFloat<1>, FromFloat<2>, FromFloat<3>, FromFloat<4>},
};

}  // namespace

const SampleFormatKernels& SampleFormats(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2SampleFormats : kPlainSampleFormats;
}

}  // namespace primitives
