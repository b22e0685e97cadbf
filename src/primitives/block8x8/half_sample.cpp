/*
 * Computes each predicted sample as the rounded mean of four neighbours, where an offset that the
 * phase does not need is 0 and repeats a sample.
 */
#include "primitives/block8x8/half_sample.h"

namespace primitives {
namespace {

template <int kWidth, int kPhase, int kRounding, bool kAverage>
struct Block {
    static void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride,
                        int height) {
        const ptrdiff_t right = kPhase & 1;
        const ptrdiff_t below = kPhase & 2 ? sourceStride : 0;
        for (int y = 0; y < height; ++y, target += targetStride, source += sourceStride) {
            for (int x = 0; x < kWidth; ++x) {
                // At phase 1, samples 10 and 11 each count twice: (42 + 2) >> 2 = 11, or (42 + 1)
                // >> 2 = 10 with `kRounding` 1.
                const int value =
                    (source[x] + source[x + right] + source[x + below] + source[x + right + below] + 2 - kRounding) >>
                    2;
                target[x] = static_cast<uint8_t>(kAverage ? (target[x] + value + 1) >> 1 : value);
            }
        }
    }
};

constexpr std::array kPlain = {MakeHalfSampleKernels<Block, 8>(), MakeHalfSampleKernels<Block, 16>()};

}  // namespace

const HalfSampleKernels& HalfSample(int width, CpuLevel level) {
    return (level == CpuLevel::Avx2 ? kAvx2HalfSampleKernels : kPlain)[width / 16];
}

}  // namespace primitives
