#include <immintrin.h>

#include "primitives/vc1/encoding.h"

namespace primitives::vc1 {
namespace {

// Two neighbouring values of a basis function in each word, by their position and then by frequency.
struct BasisPairs {
    alignas(32) int32_t words[4][8];
};
constexpr BasisPairs kBasisPairs = [] {
    BasisPairs pairs{};
    for (int pair = 0; pair < 4; ++pair) {
        for (int frequency = 0; frequency < 8; ++frequency) {
            const auto& function = kForwardBasis8[frequency];
            pairs.words[pair][frequency] = function[2 * pair + 1] * 65536 + static_cast<uint16_t>(function[2 * pair]);
        }
    }
    return pairs;
}();

__m256i Load(const void* from) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(from));
}

template <int kShift>
__m256i RoundedSum(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kShift - 1))), kShift);
}

__m256i TransformRow(const uint8_t* source, const uint8_t* prediction) {
    const auto widen = [](const uint8_t* row) {
        return _mm256_cvtepu8_epi16(_mm_broadcastq_epi64(_mm_loadu_si64(row)));
    };
    const __m256i residual = _mm256_sub_epi16(widen(source), widen(prediction));
    return RoundedSum<kForwardRowShift>(
        _mm256_madd_epi16(_mm256_shuffle_epi32(residual, 0x00), Load(kBasisPairs.words[0])),
        _mm256_madd_epi16(_mm256_shuffle_epi32(residual, 0x55), Load(kBasisPairs.words[1])),
        _mm256_madd_epi16(_mm256_shuffle_epi32(residual, 0xAA), Load(kBasisPairs.words[2])),
        _mm256_madd_epi16(_mm256_shuffle_epi32(residual, 0xFF), Load(kBasisPairs.words[3])));
}

void Transform8x8(int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    __m256i rowPairs[4];
    for (__m256i& pair : rowPairs) {
        const __m256i lower = TransformRow(source + sourceStride, prediction + predictionStride);
        pair = _mm256_blend_epi16(TransformRow(source, prediction), _mm256_slli_epi32(lower, 16), 0xAA);
        source += 2 * sourceStride;
        prediction += 2 * predictionStride;
    }
    const auto project = [&](int frequency) {
        const auto term = [&](int pair) {
            return _mm256_madd_epi16(rowPairs[pair], _mm256_set1_epi32(kBasisPairs.words[pair][frequency]));
        };
        return RoundedSum<kForwardColumnShift>(term(0), term(1), term(2), term(3));
    };
    for (int frequency = 0; frequency < 8; frequency += 2) {
        const __m256i rows = _mm256_packs_epi32(project(frequency), project(frequency + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + 8 * frequency),
                            _mm256_permute4x64_epi64(rows, 0xD8));
    }
}

uint64_t Quantize(int16_t* coefficients, ForwardQuantizer quantizer) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i bias = _mm256_set1_epi16(quantizer.bias);
    const __m256i reciprocal = _mm256_set1_epi16(static_cast<int16_t>(quantizer.reciprocal));
    const auto quantizeSixteen = [&](int first) {
        const __m256i values = Load(coefficients + first);
        const __m256i biased = _mm256_max_epi16(_mm256_add_epi16(_mm256_abs_epi16(values), bias), zero);
        const __m256i magnitudes = _mm256_mulhi_epu16(biased, reciprocal);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(coefficients + first), _mm256_sign_epi16(magnitudes, values));
        return _mm256_cmpgt_epi16(magnitudes, zero);
    };
    uint64_t nonZero = 0;
    for (int first = 0; first < 64; first += 32) {
        const __m256i flags = _mm256_packs_epi16(quantizeSixteen(first), quantizeSixteen(first + 16));
        nonZero |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(flags, 0xD8)))}
                   << first;
    }
    return nonZero;
}

void SadsAlongRow4x4(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    for (int position = 0; position < count; position += 16) {
        __m256i sums = _mm256_setzero_si256();
        for (int y = 0; y < 4; ++y) {
            const uint8_t* row = reference + y * referenceStride + position;
            const __m256i candidates =
                _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + 8), reinterpret_cast<const __m128i*>(row));
            const __m256i wanted = _mm256_broadcastd_epi32(_mm_loadu_si32(source + y * sourceStride));
            sums = _mm256_add_epi16(sums, _mm256_mpsadbw_epu8(candidates, wanted, 0));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sads + position), sums);
    }
}

}  // namespace

const EncodingKernels kAvx2EncodingKernels = {Transform8x8, Quantize, SadsAlongRow4x4};

}  // namespace primitives::vc1
