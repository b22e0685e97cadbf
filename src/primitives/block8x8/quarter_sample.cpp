/*
 * Predicts a block at quarter-sample offsets with an eight-tap filter, first across and then down.
 * For a vertical phase, `Predict` filters one row more than the block has into a buffer, mirrors
 * three rows at either end, and runs `Interpolate` again with a step of one row. A phase of 0
 * skips its direction.
 */
#include "primitives/block8x8/quarter_sample.h"

#include <algorithm>
#include <cstring>

namespace primitives {
namespace {

constexpr int kReach = 3;  // The samples that the filter needs beyond a line, which mirror those inside it.

// One row from taps that lie `kStep` apart. Sixteen-bit sums and fixed sizes let the compiler vectorise it.
template <int kWidth, int kStep>
void Interpolate(uint8_t* __restrict target, const uint8_t* __restrict source, int phase, int rounding) {
    uint8_t half[kWidth];
    for (int x = 0; x < kWidth; ++x) {
        const auto pair = [&](int k) { return source[x - k * kStep] + source[x + (k + 1) * kStep]; };
        // The weights add up to 32, so a flat line keeps its value after the shift by 5. The sum
        // lies between -3555 and 11746 for 8-bit samples.
        const auto sum = static_cast<int16_t>(20 * pair(0) - 6 * pair(1) + 3 * pair(2) - pair(3) + 16 - rounding);
        half[x] = static_cast<uint8_t>(std::clamp<int16_t>(static_cast<int16_t>(sum >> 5), 0, 255));
    }
    // Phase 1 averages with the sample before the gap (1 / 2 = 0), phase 3 with the one after it
    // (3 / 2 = 1). At phase 2 the half is averaged with itself, which leaves it unchanged for
    // either rounding.
    const uint8_t* nearest = phase == 2 ? half : source + phase / 2 * kStep;
    for (int x = 0; x < kWidth; ++x) {
        target[x] = static_cast<uint8_t>(static_cast<uint16_t>(half[x] + nearest[x] + 1 - rounding) >> 1);
    }
}

template <int kWidth>
void FilterRows(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride, int rows,
                const QuarterSampleBlock& block) {
    if (block.phaseX == 0) {
        for (int y = 0; y < rows; ++y) std::memcpy(target + y * targetStride, source + y * sourceStride, kWidth);
        return;
    }
    uint8_t lines[17][32];
    for (int y = 0; y < rows; ++y, source += sourceStride) {
        std::memcpy(&lines[y][kReach], source, kWidth + 1);
        // The edge sample itself is repeated: position -1 takes sample 0, -2 takes sample 1, and
        // `kWidth` + 1 takes sample `kWidth`.
        for (int k = 1; k <= kReach; ++k) {
            lines[y][kReach - k] = source[k - 1];
            lines[y][kReach + kWidth + k] = source[kWidth + 1 - k];
        }
    }
    for (int y = 0; y < rows; ++y) {
        Interpolate<kWidth, 1>(target + y * targetStride, &lines[y][kReach], block.phaseX, block.rounding);
    }
}

template <int kWidth>
void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
             const QuarterSampleBlock& block) {
    if (block.phaseY == 0) return FilterRows<kWidth>(target, targetStride, source, sourceStride, block.height, block);

    uint8_t rows[(17 + 2 * kReach) * kWidth];
    const auto row = [&](int y) { return rows + (kReach + y) * kWidth; };
    FilterRows<kWidth>(row(0), kWidth, source, sourceStride, block.height + 1, block);
    for (int k = 1; k <= kReach; ++k) {
        std::memcpy(row(-k), row(k - 1), kWidth);
        std::memcpy(row(block.height + k), row(block.height + 1 - k), kWidth);
    }
    for (int y = 0; y < block.height; ++y) {
        Interpolate<kWidth, kWidth>(target + y * targetStride, row(y), block.phaseY, block.rounding);
    }
}

void PredictPlain(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                  const QuarterSampleBlock& block) {
    (block.width == 16 ? Predict<16> : Predict<8>)(target, targetStride, source, sourceStride, block);
}

}  // namespace

QuarterSampleKernel QuarterSample(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2QuarterSample : PredictPlain;
}

}  // namespace primitives
