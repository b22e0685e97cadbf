// From a decoder's planes of floats to interleaved 16-bit PCM.
#pragma once

#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

struct FloatPcmKernels {
    /// Interleaves `frames` samples of each of `channels` planes into `out`, at any alignment. The samples are in
    /// 16-bit units; they round to nearest, ties to even, and saturate. A NaN gives -32768.
    void (*interleave16)(const float* const* planes, int channels, int frames, uint8_t* out);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const FloatPcmKernels& FloatPcm(CpuLevel level = SelectedCpuLevel());

extern const FloatPcmKernels kAvx2FloatPcm;

}  // namespace primitives
