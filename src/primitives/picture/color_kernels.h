// Conversions of one row between BGR and YCbCr, by ITU-R BT.601 in studio range. Chroma is at half the luma's width,
// rounded up, and `width` counts pixels.
#pragma once

#include <cstdint>

#include "primitives/cpu.h"

namespace primitives::picture {

struct ColorKernels {
    /// The fourth byte of each pixel becomes 0.
    void (*yuvToBgr32)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr32, int width);
    void (*bgr32ToLuma)(const uint8_t* bgr32, uint8_t* y, int width);
    /// Each chroma sample is that of the mean of two pixels in each of two rows, which may be the same row.
    void (*bgr32ToChroma)(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int width);
    /// The fourth byte becomes 0.
    void (*bgr24ToBgr32)(const uint8_t* bgr24, uint8_t* bgr32, int width);
    void (*bgr32ToBgr24)(const uint8_t* bgr32, uint8_t* bgr24, int width);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const ColorKernels& Color(CpuLevel level = SelectedCpuLevel());

extern const ColorKernels kPlainColorKernels;
extern const ColorKernels kAvx2ColorKernels;

namespace bt601 {

consteval int16_t Fixed(double value, int bits) {
    return static_cast<int16_t>(value * (1 << bits) + (value < 0 ? -0.5 : 0.5));
}

// Towards BGR: the factors of Y - 16 with 14 fraction bits, and of Cb - 128 and Cr - 128 with 13.
inline constexpr int16_t kLumaGain = Fixed(1.164, 14);
inline constexpr int16_t kBlueFromCb = Fixed(2.017, 13);
inline constexpr int16_t kGreenFromCb = Fixed(-0.392, 13);
inline constexpr int16_t kGreenFromCr = Fixed(-0.813, 13);
inline constexpr int16_t kRedFromCr = Fixed(1.596, 13);

// Towards YCbCr, with 15 fraction bits.
struct Weights {
    int16_t blue, green, red;
};
inline constexpr int kWeightBits = 15;
inline constexpr Weights kLuma = {Fixed(0.098, kWeightBits), Fixed(0.504, kWeightBits), Fixed(0.257, kWeightBits)};
inline constexpr Weights kCb = {Fixed(0.439, kWeightBits), Fixed(-0.291, kWeightBits), Fixed(-0.148, kWeightBits)};
inline constexpr Weights kCr = {Fixed(-0.071, kWeightBits), Fixed(-0.368, kWeightBits), Fixed(0.439, kWeightBits)};

// The offset and the rounding of one pixel's luma, and of the chroma of a sum of four pixels.
inline constexpr int kLumaBias = (2 * 16 + 1) << (kWeightBits - 1);
inline constexpr int kChromaBias = (2 * 128 + 1) << (kWeightBits + 1);

}  // namespace bt601
}  // namespace primitives::picture
