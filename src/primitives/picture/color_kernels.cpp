/*
 * Converts single rows between BGR and YCbCr in integer arithmetic, pixel by pixel, and picks the
 * kernel table for a CPU level. The AVX2 kernels finish their rows through this table, so both
 * must round alike, or the end of a row would differ from the rest. No state is kept between
 * calls, and a width of 0 writes nothing.
 */
#include "primitives/picture/color_kernels.h"

#include <algorithm>

namespace primitives::picture {
namespace {

using namespace bt601;

// Rounds to nearest exactly as _mm256_mulhrs_epi16 does, which the AVX2 kernels rely on.
int MultiplyRounded(int value, int factor) {
    return (value * factor + (1 << 14)) >> 15;
}

void YuvToBgr32(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr32, int width, uint8_t fourth,
                const YuvToBgrMatrix& matrix) {
    for (int x = 0; x < width; ++x, bgr32 += 4) {
        // Every term has 6 fraction bits.
        const int luma = MultiplyRounded((y[x] - matrix.lumaOffset) * 128, matrix.lumaGain) + 32;
        // 8 fraction bits here and 13 in the factor, less the shift by 15, leave 6. For studio
        // white, y = 235, luma is 16315 + 32, and >> 6 gives 255.
        const int u = (cb[x / 2] - 128) * 256;
        const int v = (cr[x / 2] - 128) * 256;
        const auto channel = [&](int chroma) { return static_cast<uint8_t>(std::clamp((luma + chroma) >> 6, 0, 255)); };
        bgr32[0] = channel(MultiplyRounded(u, matrix.blueFromCb));
        bgr32[1] = channel(MultiplyRounded(u, matrix.greenFromCb) + MultiplyRounded(v, matrix.greenFromCr));
        bgr32[2] = channel(MultiplyRounded(v, matrix.redFromCr));
        bgr32[3] = fourth;
    }
}

int Weigh(const uint8_t* pixel, const Weights& weights) {
    return pixel[0] * weights.blue + pixel[1] * weights.green + pixel[2] * weights.red;
}

void Bgr32ToLuma(const uint8_t* bgr32, uint8_t* y, int width) {
    for (int x = 0; x < width; ++x)
        y[x] = static_cast<uint8_t>((Weigh(bgr32 + 4 * x, kLuma) + kLumaBias) >> kWeightBits);
}

void Bgr32ToChroma(const uint8_t* upper, const uint8_t* lower, uint8_t* cb, uint8_t* cr, int width) {
    for (int x = 0; x < width; x += 2) {
        const int left = 4 * x;
        // At an odd width the last pixel is its own right neighbour: with width 5, x = 4 pairs
        // pixel 4 with itself.
        const int right = 4 * std::min(x + 1, width - 1);
        const auto chroma = [&](const Weights& weights) {
            const int sum = Weigh(upper + left, weights) + Weigh(upper + right, weights) +
                            Weigh(lower + left, weights) + Weigh(lower + right, weights);
            // Needs no clamp, since the weights keep the result within 16 to 240.
            return static_cast<uint8_t>((sum + kChromaBias) >> (kWeightBits + 2));
        };
        cb[x / 2] = chroma(kCb);
        cr[x / 2] = chroma(kCr);
    }
}

void Bgr24ToBgr32(const uint8_t* bgr24, uint8_t* bgr32, int width, uint8_t fourth) {
    for (int x = 0; x < width; ++x) *std::copy_n(bgr24 + 3 * x, 3, bgr32 + 4 * x) = fourth;
}

void Bgr32ToBgr24(const uint8_t* bgr32, uint8_t* bgr24, int width) {
    for (int x = 0; x < width; ++x) std::copy_n(bgr32 + 4 * x, 3, bgr24 + 3 * x);
}

}  // namespace

// The order must follow the fields of ColorKernels. Swapping bgr32ToLuma and bgr32ToBgr24 would
// still compile, as their signatures are equal.
const ColorKernels kPlainColorKernels = {YuvToBgr32, Bgr32ToLuma, Bgr32ToChroma, Bgr24ToBgr32, Bgr32ToBgr24};

const ColorKernels& Color(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2ColorKernels : kPlainColorKernels;
}

}  // namespace primitives::picture
