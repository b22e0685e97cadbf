// Luma prediction at the quarter-sample positions of MPEG-4 Visual (ISO/IEC 14496-2, 7.6.2.2).
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

struct QuarterSampleBlock {
    int width = 16;  ///< 8 or 16, as is the height.
    int height = 16;
    int phaseX = 0;  ///< 0 to 3.
    int phaseY = 0;
    int rounding = 0;  ///< vop_rounding_type.
};

/// Reads one more column or row than the block has, where its phase is not 0.
using QuarterSampleKernel = void (*)(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source,
                                     ptrdiff_t sourceStride, const QuarterSampleBlock& block);

/// The fastest kernel that `level` allows. Every level gives the same results.
QuarterSampleKernel QuarterSample(CpuLevel level = SelectedCpuLevel());

extern const QuarterSampleKernel kAvx2QuarterSample;

}  // namespace primitives
