/*
 * Maps each target sample to a source position in 64-bit fixed point and blends the four samples
 * around it, or picks the AVX2 kernel that does the same.
 */
#include "primitives/block8x8/affine_warp.h"

#include <algorithm>

namespace primitives {

void AffineWarpPlain(uint8_t* target, ptrdiff_t targetStride, const WarpSource& source, const AffineWarpBlock& block) {
    const int accuracy = block.accuracy;
    const int s = 1 << accuracy;
    // Half the divisor, less the rounding control. Halfway between samples 10 and 11 at accuracy
    // 1, the sum is 42: with bias 2 it gives 44 >> 2 = 11, with bias 1 it gives 43 >> 2 = 10.
    const int bias = s * s / 2 - block.rounding;
    const auto limit = [](int64_t value, int count) { return std::clamp<int64_t>(value, 0, count - 1); };
    for (int j = 0; j < block.size; ++j, target += targetStride) {
        for (int i = 0; i < block.size; ++i) {
            const int64_t pointX = (block.originX + i * block.acrossX + j * block.downX) >> block.shift;
            const int64_t pointY = (block.originY + i * block.acrossY + j * block.downY) >> block.shift;
            const int64_t x = (pointX >> accuracy) - block.left;
            const int64_t y = (pointY >> accuracy) - block.top;
            // The shift rounds down and the mask keeps the remainder, so they agree below zero
            // too: point -3 at accuracy 1 is sample -2 plus one half.
            const auto fractionX = static_cast<int>(pointX & (s - 1));
            const auto fractionY = static_cast<int>(pointY & (s - 1));
            const auto along = [&](int64_t line) {
                // Both neighbours are limited separately, so a position outside the plane blends
                // an edge sample with itself.
                const uint8_t* row = source.origin + limit(line, source.height) * source.stride;
                return (s - fractionX) * row[limit(x, source.width)] + fractionX * row[limit(x + 1, source.width)];
            };
            const int sum = (s - fractionY) * along(y) + fractionY * along(y + 1);
            target[i] = static_cast<uint8_t>((sum + bias) >> (2 * accuracy));
        }
    }
}

AffineWarpKernel AffineWarp(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2AffineWarp : AffineWarpPlain;
}

}  // namespace primitives
