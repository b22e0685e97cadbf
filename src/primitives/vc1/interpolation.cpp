/*
 * Computes predicted samples one at a time in plain integer loops, and picks between these kernels
 * and the AVX2 ones by CPU level. `Predict` walks a block, gets each value from the sample
 * function given as its template argument, and clamps it before the optional averaging with the
 * target. The bilinear kernels do this for two blocks in turn, which share strides, height and
 * phase.
 */
#include "primitives/vc1/interpolation.h"

#include <algorithm>

namespace primitives::vc1 {
namespace {

int FilterSum(const BicubicFilter& filter, const uint8_t* at, ptrdiff_t step) {
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += filter.taps[i] * at[(i - 1) * step];
    return sum;
}

int BicubicSample(const uint8_t* at, ptrdiff_t stride, Phase phase) {
    const BicubicFilter& across = kBicubicFilters[phase.x];
    const BicubicFilter& down = kBicubicFilters[phase.y];
    // Phase 0 has an empty filter with a shift of 0, so both zero cases must be gone before `1 <<
    // (shift - 1)` is formed from it.
    if (phase.x == 0 && phase.y == 0) return *at;
    if (phase.y == 0) return (FilterSum(across, at, 1) + (1 << (across.shift - 1)) - phase.rounding) >> across.shift;

    // The final shift is 7, so this one takes the rest: phases 1 and 2 give 6 + 4 - 7 = 3, and 3 +
    // 7 = 10 in all.
    const int shift = phase.x == 0 ? down.shift : across.shift + down.shift - 7;
    const auto column = [&](int x) {
        // RNDCTRL works the other way round here than across: 1 adds the full half, 0 one less.
        return (FilterSum(down, at + x, stride) + (1 << (shift - 1)) - 1 + phase.rounding) >> shift;
    };
    if (phase.x == 0) return column(0);
    int sum = 64 - phase.rounding;
    for (int i = 0; i < 4; ++i) sum += across.taps[i] * column(i - 1);
    return sum >> 7;
}

int BilinearSample(const uint8_t* at, ptrdiff_t stride, Phase phase) {
    // An offset of 0 keeps the column to the right unread when its weight is 0.
    const ptrdiff_t right = phase.x != 0 ? 1 : 0;
    const auto row = [&](const uint8_t* left) { return (4 - phase.x) * left[0] + phase.x * left[right]; };
    return ((4 - phase.y) * row(at) + phase.y * row(phase.y != 0 ? at + stride : at) + 8 - phase.rounding) >> 4;
}

template <auto kSample, int kWidth, bool kAverage>
void Predict(uint8_t* target, ptrdiff_t targetStride, const uint8_t* source, ptrdiff_t sourceStride, int height,
             Phase phase) {
    for (int y = 0; y < height; ++y, target += targetStride, source += sourceStride) {
        for (int x = 0; x < kWidth; ++x) {
            const int value = std::clamp(kSample(source + x, sourceStride, phase), 0, 255);
            target[x] = static_cast<uint8_t>(kAverage ? (target[x] + value + 1) >> 1 : value);
        }
    }
}

template <int kWidth, bool kAverage>
void Bilinear(const BlockPair<uint8_t>& target, const BlockPair<const uint8_t>& source, int height, Phase phase) {
    Predict<BilinearSample, kWidth, kAverage>(target.first, target.stride, source.first, source.stride, height, phase);
    Predict<BilinearSample, kWidth, kAverage>(target.second, target.stride, source.second, source.stride, height,
                                              phase);
}

constexpr InterpolationKernels kPlain = {
    .bicubic16 = {Predict<BicubicSample, 16, false>, Predict<BicubicSample, 16, true>},
    .bicubic8 = {Predict<BicubicSample, 8, false>, Predict<BicubicSample, 8, true>},
    .bilinear8 = {Bilinear<8, false>, Bilinear<8, true>},
    .bilinear4 = {Bilinear<4, false>, Bilinear<4, true>},
};

}  // namespace

const InterpolationKernels& Interpolation(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2InterpolationKernels : kPlain;
}

}  // namespace primitives::vc1
