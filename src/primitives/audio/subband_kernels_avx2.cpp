/*
 * Computes the same products and windowed sums as the plain kernels, 32 floats at a time. A `Row`
 * keeps those values in four vectors of eight, and both kernels load rows, accumulate with
 * `AddProduct` and store only when a sum is complete. The code needs a processor with AVX2 and
 * FMA, so it is reached through the table that `Subbands` returns for `Avx2`.
 */
#include <immintrin.h>

#include "primitives/audio/subband_kernels.h"

namespace primitives {
namespace {

constexpr ptrdiff_t kLanes = 8;

struct Row {
    __m256 a = _mm256_setzero_ps();
    __m256 b = _mm256_setzero_ps();
    __m256 c = _mm256_setzero_ps();
    __m256 d = _mm256_setzero_ps();

    static Row Load(const float* from) {
        return {_mm256_loadu_ps(from), _mm256_loadu_ps(from + kLanes), _mm256_loadu_ps(from + 2 * kLanes),
                _mm256_loadu_ps(from + 3 * kLanes)};
    }

    static Row Fill(float value) {
        const __m256 all = _mm256_set1_ps(value);
        return {all, all, all, all};
    }

    void AddProduct(const Row& x, const Row& y) {
        // A fused multiply-add rounds once, not twice, so the last bits can differ from the plain
        // kernels.
        a = _mm256_fmadd_ps(x.a, y.a, a);
        b = _mm256_fmadd_ps(x.b, y.b, b);
        c = _mm256_fmadd_ps(x.c, y.c, c);
        d = _mm256_fmadd_ps(x.d, y.d, d);
    }

    void Store(float* to) const {
        _mm256_storeu_ps(to, a);
        _mm256_storeu_ps(to + kLanes, b);
        _mm256_storeu_ps(to + 2 * kLanes, c);
        _mm256_storeu_ps(to + 3 * kLanes, d);
    }
};

void Multiply(const float* left, int rows, int inner, const float* right, float* out, ptrdiff_t outStride) {
    // Three rows share each load of `right`: their twelve sums and the four factors make sixteen
    // vectors, as many as AVX2 has registers. With `rows` = 4 the second pass would also read and
    // write rows 4 and 5, hence the multiple of three.
    for (ptrdiff_t row = 0; row < rows; row += 3) {
        Row first;
        Row second;
        Row third;
        for (ptrdiff_t k = 0; k < inner; ++k) {
            const Row factors = Row::Load(right + k * kSubbandRow);
            first.AddProduct(Row::Fill(left[row * inner + k]), factors);
            second.AddProduct(Row::Fill(left[(row + 1) * inner + k]), factors);
            third.AddProduct(Row::Fill(left[(row + 2) * inner + k]), factors);
        }
        first.Store(out + row * outStride);
        second.Store(out + (row + 1) * outStride);
        third.Store(out + (row + 2) * outStride);
    }
}

void AddWindowed(const float* samples, ptrdiff_t stride, const float* window, float* sums) {
    Row row = Row::Load(sums);
    for (ptrdiff_t m = 0; m < 8; ++m) row.AddProduct(Row::Load(samples + m * stride), Row::Load(window + 64 * m));
    row.Store(sums);
}

}  // namespace

const SubbandKernels kAvx2Subbands = {Multiply, AddWindowed};

}  // namespace primitives
