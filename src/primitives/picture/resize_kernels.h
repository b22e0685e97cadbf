// The two passes of a separable resize, for 8-bit samples: down the columns into a 16-bit row, then along that row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives::picture {

/// The weights of one output sample add up to 2 to this power.
inline constexpr int kTapBits = 14;
/// The fraction bits of the row between the passes.
inline constexpr int kRowFractionBits = 6;
/// Along a row, the taps of each output are padded with zeros to a multiple of this.
inline constexpr int kTapGroup = 8;

struct ResizeKernels {
    /// Weighs `tapCount` rows from `top` on.
    void (*filterColumns)(const uint8_t* top, ptrdiff_t stride, const int16_t* taps, int tapCount, int16_t* row,
                          int count);
    /// Output i weighs `tapCount` samples from `row[starts[i]]` on, by the taps from `taps[i * tapCount]` on.
    void (*filterRow)(const int16_t* row, const int* starts, const int16_t* taps, int tapCount, uint8_t* out,
                      int count);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const ResizeKernels& Resizing(CpuLevel level = SelectedCpuLevel());

extern const ResizeKernels kPlainResizeKernels;
extern const ResizeKernels kAvx2ResizeKernels;

}  // namespace primitives::picture
