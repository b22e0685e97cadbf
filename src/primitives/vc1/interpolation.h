// Prediction at quarter-sample positions as VC-1 defines it (SMPTE 421M 8.3.6.5).
#pragma once

#include <array>
#include <cstdint>

#include "primitives/cpu.h"
#include "primitives/vc1/block_pair.h"

namespace primitives::vc1 {

struct alignas(4) Phase {
    uint8_t x = 0;  ///< Quarters of a sample.
    uint8_t y = 0;
    uint8_t rounding = 0;  ///< RNDCTRL.
};

/// For a vector in quarter samples, of which only the fractions count.
constexpr Phase PhaseOf(int x, int y, int rounding) {
    return {static_cast<uint8_t>(x & 3), static_cast<uint8_t>(y & 3), static_cast<uint8_t>(rounding)};
}

/// The bicubic filter of a phase other than 0: its taps from one sample before to two after, and their sum's logarithm.
struct BicubicFilter {
    int taps[4];
    int shift;
};
inline constexpr BicubicFilter kBicubicFilters[4] = {
    {}, {{-4, 53, 18, -3}, 6}, {{-1, 9, 9, -1}, 4}, {{-3, 18, 53, -4}, 6}};

/// Of each two kernels the first replaces the target, and the second averages with it. A kernel reads further rows, and
/// the column before the block, only if its phase needs them; it may read 8 bytes past the end of each row.
struct InterpolationKernels {
    using Bicubic = void (*)(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                             int height, Phase phase);
    using Bilinear = void (*)(const BlockPair<uint8_t>& target, const BlockPair<const uint8_t>& source, int height,
                              Phase phase);

    /// By width; the height is 8 or 16.
    std::array<Bicubic, 2> bicubic16;
    std::array<Bicubic, 2> bicubic8;
    /// By the width of each block; the height is a multiple of 4.
    std::array<Bilinear, 2> bilinear8;
    std::array<Bilinear, 2> bilinear4;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const InterpolationKernels& Interpolation(CpuLevel level = SelectedCpuLevel());

extern const InterpolationKernels kAvx2InterpolationKernels;

}  // namespace primitives::vc1
