// The layouts of uncompressed pictures in memory: which planes a format has and how each is subsampled.
#pragma once

#include <array>
#include <cstdint>

namespace primitives {

/// The numbers are the codec core's; the public interface numbers its colour formats differently.
enum class PixelFormat : int32_t {
    None = -1,
    YV12 = 0,  ///< Y, Cr, Cb.
    NV12 = 1,  ///< Y, then Cb and Cr interleaved.
    YUY2 = 2,
    UYVY = 3,
    YUV411 = 4,
    YUV420 = 5,
    YUV422 = 6,
    YUV444 = 7,
    YUV420_RANGEMAP = 8,  ///< YUV420 whose VC-1 range mapping is still to be applied.
    Y411 = 9,
    Y41P = 10,
    BGR32 = 11,
    BGR24 = 12,
    BGR565 = 13,
    BGR555 = 14,
    BGR444 = 15,
    GRAY = 16,
    YUV420A = 17,
    YUV422A = 18,
    YUV444A = 19,
    YVU9 = 20,  ///< Y, Cr, Cb.
    GRAYA = 21,
    OPAQUE256 = 22,  ///< A block of 256 bytes without planes.
    OPAQUE16 = 23,   ///< A block of 16 bytes without planes.
    BGRA32 = 32,     ///< BGR32 whose fourth byte is alpha; the core does not use it.
};

/// One element of a plane holds `components` samples and covers `widthDivisor` by `heightDivisor` pixels.
struct PlaneLayout {
    int widthDivisor = 1;
    int heightDivisor = 1;
    int components = 1;

    /// Elements in a row, and rows, of a picture; a partial element counts.
    constexpr int Columns(int width) const {
        return static_cast<int>((int64_t{width} + widthDivisor - 1) / widthDivisor);
    }
    constexpr int Rows(int height) const {
        return static_cast<int>((int64_t{height} + heightDivisor - 1) / heightDivisor);
    }
};

inline constexpr int kMaxPlanes = 4;

struct PixelLayout {
    int planeCount = 0;
    std::array<PlaneLayout, kMaxPlanes> planes{};
    int bitDepth = 8;  ///< Of a sample, unless the picture says otherwise. A 16-bit BGR pixel is one sample.
};

/// Null for a value that names no format.
const PixelLayout* FindPixelLayout(PixelFormat format);

}  // namespace primitives
