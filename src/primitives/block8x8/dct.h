// The 8x8 discrete cosine transform of MPEG-1, MPEG-2, MPEG-4 Visual, H.261 and H.263, to IEEE 1180 accuracy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

/// A block is 64 values in raster order, scaled as in the standards (a flat block of v has the DC coefficient 8v). It
/// need not be aligned. The forward transforms take values from -256 to 255; the inverse ones take anything.
struct DctKernels {
    /// In place, not clipped.
    void (*inverse)(int16_t* block);
    /// Stores the result, or adds it to the samples, clipped to 0..255. Both leave `block` all zeros.
    void (*inversePut)(int16_t* block, uint8_t* samples, ptrdiff_t stride);
    void (*inverseAdd)(int16_t* block, uint8_t* samples, ptrdiff_t stride);
    /// Adds `value` to 8x8 samples, clipped to 0..255. A block of only a DC coefficient adds (dc + 4) >> 3.
    void (*addConstant)(int value, uint8_t* samples, ptrdiff_t stride);

    /// In place.
    void (*forward)(int16_t* block);
    void (*forwardSamples)(const uint8_t* samples, ptrdiff_t stride, int16_t* block);
    /// Of `samples` less `prediction`.
    void (*forwardDifference)(const uint8_t* samples, ptrdiff_t stride, const uint8_t* prediction,
                              ptrdiff_t predictionStride, int16_t* block);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const DctKernels& Dct(CpuLevel level = SelectedCpuLevel());

extern const DctKernels kAvx2DctKernels;

namespace dct {

// Both directions work along the rows first, keeping 16 bits, and then down the columns.
inline constexpr int kRowShift = 11;
inline constexpr int kColumnShift = 20;

/// `kBasis[k][x]` is 2^14 for k = 0, else 2^14 sqrt(2) cos((2x + 1) k pi / 16).
inline constexpr auto kBasis = [] {
    constexpr int16_t kQuarterWave[] = {16384, 22725, 21407, 19266, 16384, 12873, 8867, 4520};
    std::array<std::array<int16_t, 8>, 8> basis{};
    for (int k = 0; k < 8; ++k) {
        for (int x = 0; x < 8; ++x) {
            const int phase = (2 * x + 1) * k % 32;
            const int angle = phase > 16 ? 32 - phase : phase;
            basis[k][x] = static_cast<int16_t>(angle < 8 ? kQuarterWave[angle] : -kQuarterWave[16 - angle]);
        }
    }
    return basis;
}();

}  // namespace dct
}  // namespace primitives
