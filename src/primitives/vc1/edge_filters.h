// VC-1's two filters across block edges: overlap smoothing (SMPTE 421M 8.5) and the loop filter (8.6.4).
#pragma once

#include <cstdint>

#include "primitives/cpu.h"
#include "primitives/vc1/block_pair.h"

namespace primitives::vc1 {

/// The loop filter takes two edges of two four-sample segments each; bit i selects the i-th of those four.
inline constexpr unsigned kAllSegments = 0b1111;

struct EdgeFilterKernels {
    /// Smooth the edge between two 8x8 blocks of unclipped intra samples, given by their corners.
    void (*smoothVertical)(int16_t* left, int16_t* right, ptrdiff_t stride);
    void (*smoothHorizontal)(int16_t* upper, int16_t* lower, ptrdiff_t stride);

    /// `first` and `second` are the first samples below the edges, and `strength` is PQUANT. The samples of segments
    /// that are not selected may be rewritten unchanged.
    void (*deblockHorizontal)(uint8_t* first, uint8_t* second, ptrdiff_t stride, int strength, unsigned segments);
    /// The same to the right of vertical edges, whose second segments begin `segmentStep` after their first.
    void (*deblockVertical)(uint8_t* first, uint8_t* second, ptrdiff_t stride, ptrdiff_t segmentStep, int strength,
                            unsigned segments);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const EdgeFilterKernels& EdgeFilters(CpuLevel level = SelectedCpuLevel());

extern const EdgeFilterKernels kAvx2EdgeFilterKernels;

}  // namespace primitives::vc1
