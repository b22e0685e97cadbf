/*
 * Turns the prediction error of a block into coefficients and these into levels, with plain loops
 * for 8-bit and 16-bit samples. The transform writes coefficients in raster order and quantisation
 * reads them through the scan table, so the output of one is the input of the other. The functions
 * are reached through a kernel table that `SelectKernels` picks by CPU level.
 */
#include "primitives/h264/forward_transform.h"

#include <cstdlib>

#include "primitives/h264/forward_butterflies.h"

namespace primitives::h264 {
namespace {

template <class Sample, int kSize>
void Transform(const Sample* source, ptrdiff_t sourceStride, const Sample* prediction, ptrdiff_t predictionStride,
               Coefficient<Sample>* coefficients) {
    int rows[kSize][kSize];
    for (int x = 0; x < kSize; ++x) {
        int column[kSize];
        for (int y = 0; y < kSize; ++y) column[y] = source[y * sourceStride + x] - prediction[y * predictionStride + x];
        ForwardButterflies(column);
        for (int y = 0; y < kSize; ++y) rows[y][x] = column[y];
    }
    // Columns come before rows, as in the AVX2 8x8 kernel: the right shifts in the 8-point
    // butterflies drop bits, so swapping the passes could change coefficients.
    for (auto& row : rows) {
        ForwardButterflies(row);
        for (const int value : row) *coefficients++ = static_cast<Coefficient<Sample>>(value);
    }
}

template <class Sample, int kCount>
LevelSummary Quantise(const Coefficient<Sample>* coefficients, const Quantiser<kCount>& quantiser, int32_t* levels) {
    LevelSummary summary;
    for (int i = 0; i < kCount; ++i) {
        const int coefficient = coefficients[quantiser.scan[i]];
        // The sign returns after the shift, so that c and -c round alike: with factor 100,
        // rounding 50 and shift 8, a coefficient of -5 gives 550 >> 8 = 2 and the level -2.
        const int magnitude = (std::abs(coefficient) * quantiser.factor[i] + quantiser.rounding) >> quantiser.shift;
        levels[i] = coefficient < 0 ? -magnitude : magnitude;
        summary.significant |= uint64_t{magnitude != 0} << i;
        summary.hasLarge |= magnitude > 1;
    }
    return summary;
}

template <class Sample>
unsigned TransformFour4x4(const Sample* source, ptrdiff_t sourceStride, const Sample* prediction,
                          ptrdiff_t predictionStride, Coefficient<Sample>* coefficients,
                          const Quantiser<16>& quantiser) {
    unsigned withLevels = 0;
    for (int block = 0; block < 4; ++block, coefficients += 16) {
        const int x = 4 * (block & 1);
        const int y = 4 * (block >> 1);
        Transform<Sample, 4>(source + y * sourceStride + x, sourceStride, prediction + y * predictionStride + x,
                             predictionStride, coefficients);
        // Dead zones are in raster order like the coefficients, so no scan lookup is needed. Block
        // 2, the lower left one, reports in bit 2.
        for (int i = 0; i < 16; ++i) withLevels |= unsigned{std::abs(coefficients[i]) > quantiser.deadZone[i]} << block;
    }
    return withLevels;
}

template <class Sample>
ForwardTransformKernels<Sample> PlainKernels() {
    return {Transform<Sample, 4>, Transform<Sample, 8>, TransformFour4x4<Sample>, Quantise<Sample, 16>,
            Quantise<Sample, 64>};
}

}  // namespace

template <class Sample>
const ForwardTransformKernels<Sample>& ForwardTransform(CpuLevel level) {
    return SelectKernels<Sample, PlainKernels<Sample>, UseAvx2ForwardTransform>(level);
}

template const ForwardTransformKernels<uint8_t>& ForwardTransform(CpuLevel);
template const ForwardTransformKernels<uint16_t>& ForwardTransform(CpuLevel);

}  // namespace primitives::h264
