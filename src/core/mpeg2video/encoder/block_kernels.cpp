/*
 * Holds the plain C++ form of the block kernels and picks the table to use: this one for
 * `CpuLevel::Plain`, the AVX2 one for any other level. Both tables must give equal results, so a
 * change to the arithmetic here, even to the order of the float products, has to be made in both.
 */
#include "core/mpeg2video/encoder/block_kernels.h"

#include <algorithm>

namespace qre::mpeg2 {
namespace {

Moments MomentsOf(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                  ptrdiff_t predictionStride) {
    Moments moments{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const int difference = source[y * sourceStride + x] - prediction[y * predictionStride + x];
            moments.sum += difference;
            moments.squares += difference * difference;
        }
    }
    return moments;
}

void MomentsOfPair(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction, ptrdiff_t predictionStride,
                   Moments* pair) {
    pair[0] = MomentsOf(source, sourceStride, prediction, predictionStride);
    pair[1] = MomentsOf(source + 8, sourceStride, prediction + 8, predictionStride);
}

uint64_t Quantise(int16_t* block, float scale, const float* reciprocals, int limit) {
    uint64_t nonZero = 0;
    for (int i = 0; i < 64; ++i) {
        // With block[i] = -50, `scale` 0.5 and a reciprocal of 0.0625 the product is -1.5625; the
        // cast truncates towards zero, so the level is -1 and bit i is set.
        const auto level = static_cast<int>(static_cast<float>(block[i]) * scale * reciprocals[i]);
        block[i] = static_cast<int16_t>(std::clamp(level, -limit, limit));
        nonZero |= uint64_t{level != 0} << i;
    }
    return nonZero;
}

constexpr BlockKernels kPlainKernels = {MomentsOf, MomentsOfPair, Quantise};

}  // namespace

const BlockKernels& Blocks(primitives::CpuLevel level) {
    return level == primitives::CpuLevel::Plain ? kPlainKernels : kAvx2BlockKernels;
}

}  // namespace qre::mpeg2
