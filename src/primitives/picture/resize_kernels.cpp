/*
 * Plain integer versions of the two filter passes, which the vector versions also call for short
 * rows and leftover outputs.
 */
#include "primitives/picture/resize_kernels.h"

#include <algorithm>

namespace primitives::picture {
namespace {

void FilterColumns(const uint8_t* top, ptrdiff_t stride, const int16_t* taps, int tapCount, int16_t* row, int count) {
    constexpr int kShift = kTapBits - kRowFractionBits;
    for (int x = 0; x < count; ++x) {
        // Starting from half a unit makes the shift round to nearest.
        int sum = 1 << (kShift - 1);
        for (int tap = 0; tap < tapCount; ++tap) sum += top[tap * stride + x] * taps[tap];
        // A flat 255 becomes 255 * 64 = 16320, so 16 bits leave room for the overshoot that
        // negative taps cause.
        row[x] = static_cast<int16_t>(sum >> kShift);
    }
}

void FilterRow(const int16_t* row, const int* starts, const int16_t* taps, int tapCount, uint8_t* out, int count) {
    constexpr int kShift = kTapBits + kRowFractionBits;
    for (int x = 0; x < count; ++x, taps += tapCount) {
        int sum = 1 << (kShift - 1);
        for (int tap = 0; tap < tapCount; ++tap) sum += row[starts[x] + tap] * taps[tap];
        // With negative taps the sum can also fall below 0 or pass 255.
        out[x] = static_cast<uint8_t>(std::clamp(sum >> kShift, 0, 255));
    }
}

}  // namespace

const ResizeKernels kPlainResizeKernels = {FilterColumns, FilterRow};

const ResizeKernels& Resizing(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2ResizeKernels : kPlainResizeKernels;
}

}  // namespace primitives::picture
