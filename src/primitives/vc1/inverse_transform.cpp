/*
 * Plain C++ kernels that turn VC-1 levels into coefficients and coefficients into samples, and the
 * choice between them and the AVX2 set. `Transform` runs both passes and hands each value to a
 * callback: `Add` clips it onto the prediction, while `Transform8x8` keeps it unclipped for
 * `PutRows` to write. `InverseTransform` returns one of two constant tables of function pointers.
 */
#include "primitives/vc1/inverse_transform.h"

#include <algorithm>

namespace primitives::vc1 {
namespace {

uint8_t ClipSample(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// A zero level has sign 0 and stays zero. With `step` 8 and `deadZone` 4, level -3 becomes -24 - 4
// = -28.
void Dequantize(int16_t* levels, int step, int deadZone) {
    for (int i = 0; i < 64; ++i) {
        const int sign = (levels[i] > 0) - (levels[i] < 0);
        levels[i] = static_cast<int16_t>(levels[i] * step + sign * deadZone);
    }
}

// Calls `put(x, y, value)` for every sample. A valid stream keeps the first pass within 16 bits.
template <int kWidth, int kHeight, class Put>
void Transform(int16_t* coefficients, Put put) {
    int16_t rows[kHeight][kWidth];
    for (int v = 0; v < kHeight; ++v) {
        for (int x = 0; x < kWidth; ++x) {
            int sum = 4;
            for (int u = 0; u < kWidth; ++u) sum += coefficients[8 * v + u] * Basis<kWidth>(u, x);
            rows[v][x] = static_cast<int16_t>(sum >> 3);
        }
    }
    // Whole rows of eight are cleared, also for a block four wide. The second pass reads only
    // `rows`, so this can come first.
    std::fill_n(coefficients, 8 * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Rows 4 to 7, which only an eight-point column has, round with 65 instead of 64.
            int sum = y < 4 ? 64 : 65;
            for (int v = 0; v < kHeight; ++v) sum += rows[v][x] * Basis<kHeight>(v, y);
            put(x, y, sum >> 7);
        }
    }
}

template <int kWidth, int kHeight>
void Add(uint8_t* block, ptrdiff_t stride, int16_t* coefficients) {
    Transform<kWidth, kHeight>(coefficients, [=](int x, int y, int value) {
        block[y * stride + x] = ClipSample(block[y * stride + x] + value);
    });
}

template <int kWidth, int kHeight>
void AddDc(uint8_t* block, ptrdiff_t stride, int dc) {
    // One value serves all rows although `Transform` rounds the lower four with 65: the basis
    // value 12 makes the product even, so 64 and 65 shift to the same result. For 8x8 and `dc` 16,
    // the first pass gives 196 >> 3 = 24 and the second 352 >> 7 = 2.
    const int residual = FlatResidual<kWidth, kHeight>(dc);
    for (int y = 0; y < kHeight; ++y, block += stride) {
        for (int x = 0; x < kWidth; ++x) block[x] = ClipSample(block[x] + residual);
    }
}

void Transform8x8(int16_t* samples, ptrdiff_t stride, int16_t* coefficients) {
    // The column pass has a gain below 1, so the result fits.
    Transform<8, 8>(coefficients,
                    [=](int x, int y, int value) { samples[y * stride + x] = static_cast<int16_t>(value); });
}

void PutRows(uint8_t* block, ptrdiff_t stride, const int16_t* samples, ptrdiff_t sampleStride, int rows, int offset) {
    for (int y = 0; y < rows; ++y, block += stride, samples += sampleStride) {
        for (int x = 0; x < 8; ++x) block[x] = ClipSample(samples[x] + offset);
    }
}

constexpr InverseTransformKernels kPlain = {
    .dequantize = Dequantize,
    .add = {Add<8, 8>, Add<8, 4>, Add<4, 8>, Add<4, 4>},
    .addDc = {AddDc<8, 8>, AddDc<8, 4>, AddDc<4, 8>, AddDc<4, 4>},
    .addTopRows8x8 = Add<8, 8>,
    .transform8x8 = Transform8x8,
    .putRows = PutRows,
};

}  // namespace

const InverseTransformKernels& InverseTransform(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2InverseTransformKernels : kPlain;
}

}  // namespace primitives::vc1
