/*
 * Makes rows of half samples and rounded averages with plain loops for both sample types. The
 * vertical filter runs first, and its unrounded sums serve both the samples below and the centre
 * ones. `HalfSamples` hands out the table for a CPU level.
 */
#include "primitives/h264/half_sample_planes.h"

#include <algorithm>

namespace primitives::h264 {
namespace {

template <class Value>
int SixTaps(const Value* at, ptrdiff_t step) {
    return at[-2 * step] + at[3 * step] - 5 * (at[-step] + at[2 * step]) + 20 * (at[0] + at[step]);
}

template <class Sample>
void InterpolateRow(const Sample* row, ptrdiff_t stride, int width, int maxSample, Sample* right, Sample* below,
                    Sample* centre) {
    constexpr int kRun = 32;
    const auto clip = [maxSample](int value) { return static_cast<Sample>(std::clamp(value, 0, maxSample)); };
    // Runs are written whole, so a width that is no multiple of 32 would write past its end.
    for (int start = 0; start < width; start += kRun) {
        // Covers two columns left of the run and three right of it, as far as the horizontal
        // filter reaches. The sums stay unrounded, so the centre carries two gains of 32 and needs
        // the shift 10 with rounding 512.
        std::array<int, kRun + 5> vertical;
        for (int i = 0; i < kRun + 5; ++i) vertical[i] = SixTaps(row + start + i - 2, stride);
        for (int i = 0; i < kRun; ++i) {
            right[start + i] = clip((SixTaps(row + start + i, 1) + 16) >> 5);
            below[start + i] = clip((vertical[i + 2] + 16) >> 5);
            centre[start + i] = clip((SixTaps(&vertical[i + 2], 1) + 512) >> 10);
        }
    }
}

template <class Sample, int kWidth>
void Average(Sample* out, ptrdiff_t outStride, const Sample* a, const Sample* b, ptrdiff_t stride, int height) {
    for (int y = 0; y < height; ++y, out += outStride, a += stride, b += stride) {
        for (int x = 0; x < kWidth; ++x) out[x] = static_cast<Sample>((a[x] + b[x] + 1) >> 1);
    }
}

template <class Sample>
HalfSampleKernels<Sample> PlainKernels() {
    return {InterpolateRow<Sample>, {Average<Sample, 4>, Average<Sample, 8>, Average<Sample, 16>}};
}

}  // namespace

template <class Sample>
const HalfSampleKernels<Sample>& HalfSamples(CpuLevel level) {
    return SelectKernels<Sample, PlainKernels<Sample>, UseAvx2HalfSamples>(level);
}

template const HalfSampleKernels<uint8_t>& HalfSamples(CpuLevel);
template const HalfSampleKernels<uint16_t>& HalfSamples(CpuLevel);

}  // namespace primitives::h264
