/*
 * Holds the portable inverse transforms and hands out the table of kernels for a CPU level. The
 * plain kernels transform the rows, then the columns, and add the rounded result to the prediction
 * already in `block`. The AVX2 functions overwrite entries in a copy of that table, so the plain
 * one stays available.
 */
#include "primitives/h264/inverse_transform.h"

namespace primitives::h264 {
namespace {

// An integer whose sums wrap around, as the lanes of a vector do.
template <class Integer>
struct Wrapping {
    Integer value;

    // `0U` makes the sum unsigned, where overflow is defined, and the cast wraps it: for
    // `int16_t`, 32767 + 1 gives -32768.
    Wrapping operator+(Wrapping other) const { return {static_cast<Integer>(0U + value + other.value)}; }
    Wrapping operator-(Wrapping other) const { return {static_cast<Integer>(0U + value - other.value)}; }
    Wrapping operator>>(int count) const { return {static_cast<Integer>(value >> count)}; }
};

template <class Sample, int kSize>
void Add(Sample* block, ptrdiff_t stride, const Coefficient<Sample>* coefficients, int bitDepth) {
    using Line = std::array<Wrapping<Coefficient<Sample>>, kSize>;
    std::array<Line, kSize> rows;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) rows[y][x] = {coefficients[y * kSize + x]};
        rows[y] = InverseTransformLine(rows[y]);
    }
    for (int x = 0; x < kSize; ++x) {
        Line column;
        for (int y = 0; y < kSize; ++y) column[y] = rows[y][x];
        column = InverseTransformLine(column);
        for (int y = 0; y < kSize; ++y) {
            // Equals `(value + 32) >> 6`, but without a sum that could overflow near the largest
            // `int32_t`: 31 gives 0 and 32 gives 1.
            const int residual = ((column[y].value >> 5) + 1) >> 1;
            block[y * stride + x] = ClipSample<Sample>(block[y * stride + x] + residual, bitDepth);
        }
    }
}

template <class Sample>
void AddFour4x4(Sample* block, ptrdiff_t stride, const Coefficient<Sample>* coefficients, int bitDepth) {
    for (int i = 0; i < 4; ++i) {
        Add<Sample, 4>(block + 4 * (i / 2) * stride + 4 * (i % 2), stride, coefficients + 16 * i, bitDepth);
    }
}

template <class Sample>
InverseTransformKernels<Sample> PlainKernels() {
    return {.add4x4 = Add<Sample, 4>, .addFour4x4 = AddFour4x4<Sample>, .add8x8 = Add<Sample, 8>};
}

}  // namespace

template <class Sample>
const InverseTransformKernels<Sample>& InverseTransform(CpuLevel level) {
    // The pointer's type picks the overload that takes the table of this `Sample`.
    constexpr void (*useAvx2)(InverseTransformKernels<Sample>&) = UseAvx2InverseTransform;
    return SelectKernels<Sample, PlainKernels<Sample>, useAvx2>(level);
}

template const InverseTransformKernels<uint8_t>& InverseTransform(CpuLevel);
template const InverseTransformKernels<uint16_t>& InverseTransform(CpuLevel);

}  // namespace primitives::h264
