/*
 * Provides the encoder's portable kernels for transforming residuals, quantizing coefficients,
 * comparing blocks and searching the resulting sums. Transforms work on the difference between
 * source and prediction, first along rows and then down columns, with rounding after each pass.
 * The block comparisons write 16-bit sums of absolute differences, a form that the search helpers
 * take as input. A single table gathers the kernels, while the transform for a chosen block split
 * is a separate function.
 */
#include "primitives/vc1/encoding.h"

#include <algorithm>
#include <cstdlib>

namespace primitives::vc1 {
namespace {

// Correlates eight values with one basis row. Starting the sum at half the divisor makes the shift
// round to nearest, so `shift` must be at least 1.
int16_t Project(const int16_t* values, ptrdiff_t stride, int frequency, int shift) {
    int sum = 1 << (shift - 1);
    for (int i = 0; i < 8; ++i) sum += values[i * stride] * kForwardBasis8[frequency][i];
    return static_cast<int16_t>(sum >> shift);
}

void Transform8x8(int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    std::array<int16_t, 64> rows;
    for (int y = 0; y < 8; ++y, source += sourceStride, prediction += predictionStride) {
        std::array<int16_t, 8> residual;
        for (int x = 0; x < 8; ++x) residual[x] = static_cast<int16_t>(source[x] - prediction[x]);
        for (int x = 0; x < 8; ++x) rows[8 * y + x] = Project(residual.data(), 1, x, kForwardRowShift);
    }
    // `i % 8` picks the column, which is the horizontal frequency, and `i / 8` the vertical one,
    // so coefficients lie in raster order.
    for (int i = 0; i < 64; ++i) coefficients[i] = Project(&rows[i % 8], 8, i / 8, kForwardColumnShift);
}

// Replaces the coefficients by their levels in place and returns a mask whose bit i is set when
// level i is not zero.
uint64_t Quantize(int16_t* coefficients, ForwardQuantizer quantizer) {
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; ++i) {
        // Multiplying by a 16-bit fraction stands in for a division. With a bias of -2 and a
        // reciprocal of 8192, a coefficient of -21 gives 19 * 8192 >> 16 = 2, stored as -2. The
        // clamp keeps a negative bias from turning small magnitudes below zero.
        const int magnitude = std::max(std::abs(coefficients[i]) + quantizer.bias, 0) * quantizer.reciprocal >> 16;
        coefficients[i] = static_cast<int16_t>(coefficients[i] < 0 ? -magnitude : magnitude);
        // The one must be 64 bits wide before the shift, since `i` reaches 63.
        if (magnitude != 0) nonZero |= uint64_t{1} << i;
    }
    return nonZero;
}

uint64_t TransformQuantize8x8(int16_t* levels, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                              ptrdiff_t predictionStride, ForwardQuantizer quantizer) {
    Transform8x8(levels, source, sourceStride, prediction, predictionStride);
    return Quantize(levels, quantizer);
}

// Compares one source block with `count` reference positions, each a sample further right, so
// `count` + 3 samples are read from each of four reference rows. A sum is at most 16 * 255 = 4080.
void SadsAlongRow4x4(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    for (int position = 0; position < count; ++position, ++reference) {
        int sum = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x)
                sum += std::abs(source[y * sourceStride + x] - reference[y * referenceStride + x]);
        }
        sads[position] = static_cast<uint16_t>(sum);
    }
}

// The same search for 2x2 blocks, reading `count` + 1 samples from each of two reference rows.
void SadsAlongRow2x2(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                     ptrdiff_t referenceStride, int count) {
    const uint8_t* below = reference + referenceStride;
    for (int i = 0; i < count; ++i) {
        sads[i] = static_cast<uint16_t>(std::abs(source[0] - reference[i]) + std::abs(source[1] - reference[i + 1]) +
                                        std::abs(source[sourceStride] - below[i]) +
                                        std::abs(source[sourceStride + 1] - below[i + 1]));
    }
}

template <int kSize>
void SadsAround(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* corner,
                ptrdiff_t stride) {
    // The nine candidates form a 3 by 3 square in raster order, with `corner` at its top left:
    // position 4 is the centre, and position 5 lies one row down and two samples right. Even for
    // 8x8 blocks a sum stays within 64 * 255 = 16320.
    for (int position = 0; position < 9; ++position) {
        const uint8_t* candidate = corner + position / 3 * stride + position % 3;
        int sum = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) sum += std::abs(source[y * sourceStride + x] - candidate[y * stride + x]);
        }
        sads[position] = static_cast<uint16_t>(sum);
    }
}

template <int kSide>
void AverageSquares(uint8_t* target, const uint8_t* source, ptrdiff_t stride, int count) {
    for (int x = 0; x < count; ++x) {
        // Starting from half the divisor rounds the mean to nearest: 1, 2, 3 and 4 give (2 + 10) /
        // 4 = 3.
        int sum = kSide * kSide / 2;
        // The squares do not overlap, so `count` results use `kSide` * `count` samples from each
        // of `kSide` rows.
        for (int i = 0; i < kSide * kSide; ++i) sum += source[i / kSide * stride + kSide * x + i % kSide];
        target[x] = static_cast<uint8_t>(sum / (kSide * kSide));
    }
}

// An empty list yields `UINT16_MAX`.
uint16_t Least(const uint16_t* values, int count) {
    uint16_t least = UINT16_MAX;
    for (int i = 0; i < count; ++i) least = std::min(least, values[i]);
    return least;
}

// Stops as soon as the count exceeds `limit`, so for a limit of 3 a result of 4 means "more than
// 3" and not an exact number.
int CountAtMost(const uint16_t* values, int count, uint16_t threshold, int limit) {
    int passing = 0;
    for (int i = 0; i < count && passing <= limit; ++i) passing += values[i] <= threshold ? 1 : 0;
    return passing;
}

// The indexes come out in ascending order. `indexes` needs room for `count` entries, as every
// value may pass, and a position must fit in 16 bits.
int FindAtMost(const uint16_t* values, int count, uint16_t threshold, uint16_t* indexes) {
    int found = 0;
    for (int i = 0; i < count; ++i) {
        if (values[i] <= threshold) indexes[found++] = static_cast<uint16_t>(i);
    }
    return found;
}

// One sub-block of `width` by `height` at (`x`, `y`).
template <int kWidth, int kHeight>
void TransformSubBlock(int16_t* coefficients, const int16_t* residual, int x, int y) {
    // Width and height choose their basis separately, which lets one template serve the mixed 8x4
    // and 4x8 shapes.
    const auto basis = [](int points, int frequency, int i) {
        return points == 8 ? kForwardBasis8[frequency][i] : kForwardBasis4[frequency][i];
    };
    std::array<int, kWidth * kHeight> rows;
    for (int row = 0; row < kHeight; ++row) {
        for (int u = 0; u < kWidth; ++u) {
            int sum = 1 << (kForwardRowShift - 1);
            for (int i = 0; i < kWidth; ++i) sum += residual[(y + row) * 8 + x + i] * basis(kWidth, u, i);
            rows[row * kWidth + u] = sum >> kForwardRowShift;
        }
    }
    for (int v = 0; v < kHeight; ++v) {
        for (int u = 0; u < kWidth; ++u) {
            int sum = 1 << (kForwardColumnShift - 1);
            for (int i = 0; i < kHeight; ++i) sum += rows[i * kWidth + u] * basis(kHeight, v, i);
            // Coefficients stay at their sub-block's place in the 8x8 raster: the first one of the
            // 4x4 block at (4, 4) goes to index 36.
            coefficients[(y + v) * 8 + x + u] = static_cast<int16_t>(sum >> kForwardColumnShift);
        }
    }
}

}  // namespace

void ForwardTransform(TransformType type, int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride,
                      const uint8_t* prediction, ptrdiff_t predictionStride) {
    std::array<int16_t, 64> residual;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            residual[8 * y + x] =
                static_cast<int16_t>(source[y * sourceStride + x] - prediction[y * predictionStride + x]);
    }
    // The four quadrants are visited in raster order, and larger shapes act just on the quadrants
    // where one of their sub-blocks begins: 8x4 on parts 0 and 2, 4x8 on parts 0 and 1. Each type
    // thus fills the 64 coefficients once.
    for (int part = 0; part < 4; ++part) {
        const int x = 4 * (part & 1);
        const int y = 4 * (part >> 1);
        switch (type) {
            case TransformType::k8x8:
                if (part == 0) TransformSubBlock<8, 8>(coefficients, residual.data(), 0, 0);
                break;
            case TransformType::k8x4:
                if (x == 0) TransformSubBlock<8, 4>(coefficients, residual.data(), 0, y);
                break;
            case TransformType::k4x8:
                if (y == 0) TransformSubBlock<4, 8>(coefficients, residual.data(), x, 0);
                break;
            case TransformType::k4x4: TransformSubBlock<4, 4>(coefficients, residual.data(), x, y); break;
        }
    }
}

const EncodingKernels& Encoding(CpuLevel level) {
    // The table is static, so the returned reference outlives the call. In `averageSquares`, index
    // 0 is for squares of side 2 and index 1 for side 4.
    static constexpr EncodingKernels kPlain = {
        .transform8x8 = Transform8x8,
        .quantize = Quantize,
        .transformQuantize8x8 = TransformQuantize8x8,
        .sadsAlongRow4x4 = SadsAlongRow4x4,
        .sadsAlongRow2x2 = SadsAlongRow2x2,
        .sadsOf8x8Around = SadsAround<8>,
        .sadsOf4x4Around = SadsAround<4>,
        .averageSquares = {AverageSquares<2>, AverageSquares<4>},
        .least = Least,
        .countAtMost = CountAtMost,
        .findAtMost = FindAtMost,
    };
    return level == CpuLevel::Avx2 ? kAvx2EncodingKernels : kPlain;
}

}  // namespace primitives::vc1
