/*
 * Transforms 8x8 blocks in place by multiplying with a basis table, first along the rows and then
 * down the columns. The forward kernels fill a block from samples, or from their difference to a
 * prediction, and then transform it. The inverse ones write the result to samples or add it to
 * them. `Dct` returns these kernels, or the AVX2 set for `Avx2`.
 */
#include "primitives/block8x8/dct.h"

#include <algorithm>

namespace primitives {
namespace {

using namespace dct;

// Transforms the eight values `step` apart. The sums of absurd input wrap at 32 bits.
template <bool kInverse>
void Transform(int16_t* values, ptrdiff_t step, int shift) {
    // Unsigned sums wrap where signed ones would be undefined. All eight are finished before any
    // is stored, because the results overwrite the inputs.
    std::array<uint32_t, 8> sums{};
    for (int out = 0; out < 8; ++out) {
        // Half the divisor makes the shift round to nearest, with halves going up: for a shift of
        // 3, 12 becomes 16 >> 3 = 2 and -12 becomes -8 >> 3 = -1.
        sums[out] = 1u << (shift - 1);
        for (int in = 0; in < 8; ++in) sums[out] += values[in * step] * (kInverse ? kBasis[in][out] : kBasis[out][in]);
    }
    for (int out = 0; out < 8; ++out) {
        // The cast back to signed restores negative sums before the shift, which then copies the
        // sign.
        values[out * step] =
            static_cast<int16_t>(std::clamp<int32_t>(static_cast<int32_t>(sums[out]) >> shift, INT16_MIN, INT16_MAX));
    }
}

template <bool kInverse>
void TransformBlock(int16_t* block) {
    // Each pass rounds and clamps to 16 bits, so swapping rows and columns could change the
    // results.
    for (int row = 0; row < 8; ++row) Transform<kInverse>(block + 8 * row, 1, kRowShift);
    for (int column = 0; column < 8; ++column) Transform<kInverse>(block + column, 8, kColumnShift);
}

uint8_t Clip(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

template <bool kAdd>
void InverseInto(int16_t* block, uint8_t* samples, ptrdiff_t stride) {
    TransformBlock<true>(block);
    for (int y = 0; y < 8; ++y, samples += stride) {
        for (int x = 0; x < 8; ++x) samples[x] = Clip(block[8 * y + x] + (kAdd ? samples[x] : 0));
    }
    // The block is left zeroed, ready for the next coefficients; the plain inverse transform
    // leaves its result there instead.
    std::fill_n(block, 64, 0);
}

void AddConstant(int value, uint8_t* samples, ptrdiff_t stride) {
    for (int y = 0; y < 8; ++y, samples += stride) {
        for (int x = 0; x < 8; ++x) samples[x] = Clip(samples[x] + value);
    }
}

void ForwardSamples(const uint8_t* samples, ptrdiff_t stride, int16_t* block) {
    for (int y = 0; y < 8; ++y) std::copy_n(samples + y * stride, 8, block + 8 * y);
    TransformBlock<false>(block);
}

void ForwardDifference(const uint8_t* samples, ptrdiff_t stride, const uint8_t* prediction, ptrdiff_t predictionStride,
                       int16_t* block) {
    for (int y = 0; y < 8; ++y, samples += stride, prediction += predictionStride) {
        // Differences run from -255 to 255, so they fit 16 bits.
        for (int x = 0; x < 8; ++x) block[8 * y + x] = static_cast<int16_t>(samples[x] - prediction[x]);
    }
    TransformBlock<false>(block);
}

// The entries are matched by position, so their order must follow the fields of `DctKernels`.
constexpr DctKernels kPlain = {TransformBlock<true>,  InverseInto<false>, InverseInto<true>, AddConstant,
                               TransformBlock<false>, ForwardSamples,     ForwardDifference};

}  // namespace

const DctKernels& Dct(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2DctKernels : kPlain;
}

}  // namespace primitives
