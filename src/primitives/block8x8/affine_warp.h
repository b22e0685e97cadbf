// Bilinear resampling of a block through an affine map, as the sprite warping and global motion compensation of
// MPEG-4 Visual define it (ISO/IEC 14496-2, 7.8.4 and 7.8.5).
#pragma once

#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

/// The plane a block is resampled from. Beyond `width` and `height` it repeats its edge; a kernel may read up to three
/// bytes past any sample of it, which a border or padding must hold.
struct WarpSource {
    const uint8_t* origin = nullptr;
    ptrdiff_t stride = 0;
    int width = 0;
    int height = 0;
};

/// Sample (i, j) of the block lies at ((originX + i * acrossX + j * downX) >> shift, the same for y) in units of
/// 1 / 2^accuracy source samples, less (left, top) samples.
struct AffineWarpBlock {
    int64_t originX = 0;
    int64_t originY = 0;
    int64_t acrossX = 0;
    int64_t acrossY = 0;
    int64_t downX = 0;
    int64_t downY = 0;
    int shift = 0;     ///< 0 to 62.
    int accuracy = 1;  ///< 1 to 4.
    int rounding = 0;  ///< vop_rounding_type.
    int left = 0;
    int top = 0;
    int size = 16;  ///< 8 or 16, across and down.
};

using AffineWarpKernel = void (*)(uint8_t* target, ptrdiff_t targetStride, const WarpSource& source,
                                  const AffineWarpBlock& block);

/// The fastest kernel that `level` allows. Every level gives the same results.
AffineWarpKernel AffineWarp(CpuLevel level = SelectedCpuLevel());

extern const AffineWarpKernel kAvx2AffineWarp;

/// The definition, which every level follows.
void AffineWarpPlain(uint8_t* target, ptrdiff_t targetStride, const WarpSource& source, const AffineWarpBlock& block);

}  // namespace primitives
