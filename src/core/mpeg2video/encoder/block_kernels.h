// The encoder's own inner loops: the statistics of 8x8 blocks, and quantisation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace qre::mpeg2 {

/// Of the 64 differences between a block and its prediction.
struct Moments {
    int sum;
    int squares;
};

struct BlockKernels {
    Moments (*moments)(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                       ptrdiff_t predictionStride);
    /// The same of two blocks side by side.
    void (*momentsOfPair)(const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* prediction,
                          ptrdiff_t predictionStride, Moments* pair);
    /// Multiplies by `scale`, then by `reciprocals`, truncates and limits to plus or minus `limit`. Returns a bit for
    /// each level that is not zero.
    uint64_t (*quantise)(int16_t* block, float scale, const float* reciprocals, int limit);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const BlockKernels& Blocks(primitives::CpuLevel level = primitives::SelectedCpuLevel());

extern const BlockKernels kAvx2BlockKernels;

}  // namespace qre::mpeg2
