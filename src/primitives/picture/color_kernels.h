// Conversions of one row between BGR and YCbCr, by ITU-R BT.601 in studio range. Chroma is at half the luma's width,
// rounded up, and `width` counts pixels.
#pragma once

#include <cstdint>

#include "primitives/cpu.h"

namespace primitives::picture {

/// The factors of YCbCr to BGR: of Y less `lumaOffset` with 14 fraction bits, and of Cb - 128 and Cr - 128 with 13.
struct YuvToBgrMatrix {
    int16_t lumaOffset;
    int16_t lumaGain;
    int16_t blueFromCb;
    int16_t greenFromCb;
    int16_t greenFromCr;
    int16_t redFromCr;
};

struct ColorKernels {
    /// By `matrix`. The fourth byte of each pixel becomes `fourth`: 0 for BGR32's padding, 255 for an opaque BGRA32
    /// pixel.
    void (*yuvToBgr32)(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr32, int width,
                       uint8_t fourth, const YuvToBgrMatrix& matrix);
    void (*bgr32ToLuma)(const uint8_t* bgr32, uint8_t* y, int width);
    /// Each chroma sample is that of the mean of two pixels in each of two rows, which may be the same row.
    void (*bgr32ToChroma)(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int width);
    /// The fourth byte becomes `fourth`.
    void (*bgr24ToBgr32)(const uint8_t* bgr24, uint8_t* bgr32, int width, uint8_t fourth);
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

// Towards BGR, from studio range, and from full range as JPEG (JFIF) codes it.
inline constexpr YuvToBgrMatrix kStudioToBgr = {
    16, Fixed(1.164, 14), Fixed(2.017, 13), Fixed(-0.392, 13), Fixed(-0.813, 13), Fixed(1.596, 13)};
inline constexpr YuvToBgrMatrix kFullToBgr = {
    0, Fixed(1.0, 14), Fixed(1.772, 13), Fixed(-0.344136, 13), Fixed(-0.714136, 13), Fixed(1.402, 13)};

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
