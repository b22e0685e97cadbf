// Rounding rows of 16-bit samples to 8 bits, for pictures decoded at more than 8 bits and delivered at 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives::picture {

struct NarrowKernels {
    /// Rounds `count` samples of `bitDepth` (9 to 16) significant bits to 8 bits, saturating.
    void (*narrowRow)(const uint16_t* samples, uint8_t* narrowed, size_t count, int bitDepth);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const NarrowKernels& Narrow(CpuLevel level = SelectedCpuLevel());

extern const NarrowKernels kPlainNarrowKernels;
extern const NarrowKernels kAvx2NarrowKernels;

}  // namespace primitives::picture
