// Luma interpolation (H.264 8.4.2.2.1) as an encoder uses it: whole planes of half samples made once for each
// reference picture, from which every quarter sample is an average of two.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/h264/sample.h"

namespace primitives::h264 {

/// Strides count samples.
template <class Sample>
struct HalfSampleKernels {
    /// Makes one row of the half samples to the right of `row`'s (b), below them (h) and in the centre (j). `width` is
    /// a multiple of 32. Reads 2 rows above, 3 below and up to 16 samples to either side.
    void (*interpolateRow)(const Sample* row, ptrdiff_t stride, int width, int maxSample, Sample* right, Sample* below,
                           Sample* centre);
    /// The rounded average of two blocks that are 4, 8 or 16 wide, by width / 8; `height` is a multiple of 4.
    std::array<
        void (*)(Sample* out, ptrdiff_t outStride, const Sample* a, const Sample* b, ptrdiff_t stride, int height), 3>
        average;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const HalfSampleKernels<Sample>& HalfSamples(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2HalfSamples(HalfSampleKernels<uint8_t>& kernels);

}  // namespace primitives::h264
