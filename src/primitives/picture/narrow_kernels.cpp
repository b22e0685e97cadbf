/*
 * Rounds 16-bit samples to 8 bits one at a time, and picks the kernel table for a CPU level.
 */
#include "primitives/picture/narrow_kernels.h"

#include <algorithm>

namespace primitives::picture {
namespace {

void NarrowRow(const uint16_t* samples, uint8_t* narrowed, size_t count, int bitDepth) {
    const int shift = bitDepth - 8;
    for (size_t x = 0; x < count; ++x) {
        // At 10 bits, 1023 gives 511, then 256, which the minimum holds at 255.
        narrowed[x] = static_cast<uint8_t>(std::min(((samples[x] >> (shift - 1)) + 1) >> 1, 255));
    }
}

}  // namespace

const NarrowKernels kPlainNarrowKernels = {NarrowRow};

const NarrowKernels& Narrow(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2NarrowKernels : kPlainNarrowKernels;
}

}  // namespace primitives::picture
