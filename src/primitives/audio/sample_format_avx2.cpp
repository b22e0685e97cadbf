// Eight samples at a time. One byte shuffle moves samples of any size and byte order into or out of 32-bit lanes.
#include <immintrin.h>

#include "primitives/audio/sample_format.h"

namespace primitives {
namespace {

constexpr size_t kLanes = 8;
constexpr int kHalf = 4;  // samples in 128 bits

struct Shuffle {
    int8_t indexes[16];
};

// Puts each of four stored samples into the upper bytes of a lane.
template <int Bytes, bool BigEndian>
constexpr Shuffle kSpread = [] {
    Shuffle shuffle{};
    for (int i = 0; i < 16; ++i) {
        // Negative for the low bytes that a short sample does not fill; the index -1 makes the
        // shuffle write zero there. With 2 bytes, lane bytes 0 and 1 are cleared and bytes 2 and 3
        // take significance 0 and 1.
        const int significance = i % 4 - (4 - Bytes);
        const int position = i / 4 * Bytes + (BigEndian ? Bytes - 1 - significance : significance);
        shuffle.indexes[i] = static_cast<int8_t>(significance < 0 ? -1 : position);
    }
    return shuffle;
}();

// Makes four stored samples from the lower bytes of the lanes.
template <int Bytes, bool BigEndian>
constexpr Shuffle kGather = [] {
    Shuffle shuffle{};
    for (int i = 0; i < kHalf * Bytes; ++i) {
        // Sample number times 4 finds the lane, and the rest picks the byte in it: little-endian
        // with 2 bytes, i = 3 gives 4 + 1 = 5. Indexes past the four samples stay 0, and StoreHalf
        // does not write what they select.
        shuffle.indexes[i] = static_cast<int8_t>(i / Bytes * 4 + (BigEndian ? Bytes - 1 - i % Bytes : i % Bytes));
    }
    return shuffle;
}();

// The 256-bit byte shuffle works within each 128-bit half, so both halves need the same 16
// indexes.
__m256i InBothHalves(const Shuffle& shuffle) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle.indexes)));
}

// Reads exactly 4 x `Bytes` bytes, so nothing past the four samples is touched; 12 bytes take a
// load of 8 and one of 4.
template <int Bytes>
__m128i LoadHalf(const uint8_t* source) {
    if constexpr (Bytes == 1) return _mm_loadu_si32(source);
    if constexpr (Bytes == 2) return _mm_loadu_si64(source);
    if constexpr (Bytes == 3) return _mm_unpacklo_epi64(_mm_loadu_si64(source), _mm_loadu_si32(source + 8));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
}

template <int Bytes>
void StoreHalf(uint8_t* destination, __m128i samples) {
    if constexpr (Bytes == 1) _mm_storeu_si32(destination, samples);
    if constexpr (Bytes == 2 || Bytes == 3) _mm_storeu_si64(destination, samples);
    // The shift brings bytes 8 to 11 down, so that exactly 12 bytes are written and the following
    // samples survive.
    if constexpr (Bytes == 3) _mm_storeu_si32(destination + 8, _mm_srli_si128(samples, 8));
    if constexpr (Bytes == 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), samples);
}

__m256 Decode(__m256i words, SampleCoding coding) {
    if (coding == SampleCoding::Float) return _mm256_castsi256_ps(words);
    // Flipping the top bit subtracts half the range, so an 8-bit 0x80, spread to 0x80000000,
    // becomes 0.
    if (coding == SampleCoding::Unsigned) words = _mm256_xor_si256(words, _mm256_set1_epi32(INT32_MIN));
    // Because samples sit in the upper bytes, one factor serves all sizes: 16-bit 0x4000 arrives
    // as 0x40000000 and gives 0.5.
    return _mm256_mul_ps(_mm256_cvtepi32_ps(words), _mm256_set1_ps(0x1p-31F));
}

template <int Bytes>
__m256i Encode(__m256 values, SampleCoding coding) {
    if (coding == SampleCoding::Float) return _mm256_castps_si256(values);
    constexpr float kFullScale = 1U << (8 * Bytes - 1);
    const float offset = coding == SampleCoding::Unsigned ? 1 : 0;
    // For 16-bit signed samples this is 32767, for 8-bit unsigned ones 255.
    const __m256 highest = _mm256_set1_ps((offset + 1) * kFullScale - 1);

    // Only a NaN fails the comparison with itself, and its mask clears it to 0. This must precede
    // the offset, so that unsigned samples get the middle of their range.
    values = _mm256_and_ps(values, _mm256_cmp_ps(values, values, _CMP_ORD_Q));
    values = _mm256_mul_ps(_mm256_add_ps(values, _mm256_set1_ps(offset)), _mm256_set1_ps(kFullScale));
    values = _mm256_min_ps(_mm256_max_ps(values, _mm256_set1_ps((offset - 1) * kFullScale)), highest);
    // Rounds ties to even in the default mode, matching llrint in the plain kernel.
    if constexpr (Bytes == 3) return _mm256_cvtps_epi32(values);

    // Adding the float just below one half and truncating rounds ties away from zero.
    const __m256 nudge = _mm256_or_ps(_mm256_and_ps(values, _mm256_set1_ps(-0.0F)), _mm256_set1_ps(0x1.fffffep-2F));
    // 2.5 plus the nudge rounds to 3.0 as a float and gives 3. The float just below 0.5 sums to
    // just below 1 and gives 0, whereas adding a full half would round up to 1.
    const __m256i words = _mm256_cvttps_epi32(_mm256_add_ps(values, nudge));
    // Below four bytes `highest` is an exact float, so the conversion cannot overflow.
    if constexpr (Bytes < 4) return words;
    // As a float, the highest 32-bit value is 2^31, which has been converted to its complement.
    return _mm256_xor_si256(words, _mm256_castps_si256(_mm256_cmp_ps(values, highest, _CMP_EQ_OQ)));
}

template <int Bytes>
void ToFloat(const uint8_t* source, SampleFormat format, float* destination, size_t count) {
    const __m256i spread = InBothHalves(format.bigEndian ? kSpread<Bytes, true> : kSpread<Bytes, false>);
    for (; count >= kLanes; count -= kLanes, source += kLanes * Bytes, destination += kLanes) {
        const __m256i stored = _mm256_set_m128i(LoadHalf<Bytes>(source + kHalf * Bytes), LoadHalf<Bytes>(source));
        _mm256_storeu_ps(destination, Decode(_mm256_shuffle_epi8(stored, spread), format.coding));
    }
    // The pointers have moved past the full groups, and the plain kernel converts the last one to
    // seven samples without touching memory beyond them.
    if (count > 0) SampleFormats(CpuLevel::Plain).toFloat[Bytes - 1](source, format, destination, count);
}

template <int Bytes>
void FromFloat(const float* source, uint8_t* destination, SampleFormat format, size_t count) {
    const __m256i gather = InBothHalves(format.bigEndian ? kGather<Bytes, true> : kGather<Bytes, false>);
    for (; count >= kLanes; count -= kLanes, source += kLanes, destination += kLanes * Bytes) {
        // Encode leaves each sample in the low bytes of its lane, where the gather indexes expect
        // it, unlike the upper bytes used for decoding.
        const __m256i stored = _mm256_shuffle_epi8(Encode<Bytes>(_mm256_loadu_ps(source), format.coding), gather);
        StoreHalf<Bytes>(destination, _mm256_castsi256_si128(stored));
        StoreHalf<Bytes>(destination + kHalf * Bytes, _mm256_extracti128_si256(stored, 1));
    }
    if (count > 0) SampleFormats(CpuLevel::Plain).fromFloat[Bytes - 1](source, destination, format, count);
}

}  // namespace

const SampleFormatKernels kAvx2SampleFormats = {
    .toFloat = {ToFloat<1>, ToFloat<2>, ToFloat<3>, ToFloat<4>},
    .fromFloat = {FromFloat<1>, FromFloat<2>, FromFloat<3>, FromFloat<4>},
};

}  // namespace primitives
