/*
 * Measures how far blocks of samples lie apart, by absolute, squared or Hadamard-transformed
 * differences, and how uneven a single block is. Block sizes are template arguments, and
 * `MakeKernels` enters the instances into a table of function pointers for one sample type.
 * `BlockCost` builds its tables on the first call and then hands out references to them.
 */
#include "primitives/block_cost.h"

#include <cstdlib>
#include <type_traits>

namespace primitives {
namespace {

template <class Sample, int kWidth, int kHeight>
int Sad(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB) {
    int sum = 0;
    for (int y = 0; y < kHeight; ++y, a += strideA, b += strideB) {
        for (int x = 0; x < kWidth; ++x) sum += std::abs(a[x] - b[x]);
    }
    return sum;
}

template <class Sample, int kWidth, int kHeight>
void SadOfMany(const Sample* source, ptrdiff_t sourceStride, const Sample* const* candidates, ptrdiff_t stride,
               int count, int* costs) {
    for (int i = 0; i < count; ++i)
        costs[i] = Sad<Sample, kWidth, kHeight>(source, sourceStride, candidates[i], stride);
}

template <class Sample, int kWidth, int kHeight>
void SadOfManyAverages(const Sample* source, ptrdiff_t sourceStride, const Sample* const* candidates, ptrdiff_t stride,
                       int count, int* costs) {
    // Each cost consumes two pointers, so `candidates` must hold twice `count`.
    for (int i = 0; i < count; ++i, candidates += 2) {
        int sum = 0;
        for (int y = 0; y < kHeight; ++y) {
            const Sample* first = candidates[0] + y * stride;
            const Sample* second = candidates[1] + y * stride;
            for (int x = 0; x < kWidth; ++x) {
                sum += std::abs(source[y * sourceStride + x] - ((first[x] + second[x] + 1) >> 1));
            }
        }
        costs[i] = sum;
    }
}

template <class Sample, int kStep>
void SadAround16x16(const Sample* source, ptrdiff_t sourceStride, const Sample* centre, ptrdiff_t stride, int* costs) {
    // Costs run clockwise from the upper left: `costs[0]` is for the block `kStep` up and left,
    // `costs[3]` for the one to the right. The centre gets none. Samples up to `kStep` beyond the
    // block must be readable on all sides.
    const Sample* above = centre - kStep * stride;
    const Sample* below = centre + kStep * stride;
    const std::array blocks = {above - kStep, above, above + kStep, centre + kStep,
                               below + kStep, below, below - kStep, centre - kStep};
    SadOfMany<Sample, 16, 16>(source, sourceStride, blocks.data(), stride, 8, costs);
}

template <class Sample>
void SadOfQuartersAround16x16(const Sample* source, ptrdiff_t sourceStride, const Sample* centre, const Sample* right,
                              const Sample* below, ptrdiff_t stride, int* costs) {
    // The left and upper neighbours are `right` one sample back and `below` one row back, so both
    // must be readable there. The pairs follow the clockwise order of `SadAround16x16`.
    const Sample* left = right - 1;
    const Sample* above = below - stride;
    const std::array pairs = {left,  above, centre, above, right, above, right, centre,
                              right, below, centre, below, left,  below, left,  centre};
    SadOfManyAverages<Sample, 16, 16>(source, sourceStride, pairs.data(), stride, 8, costs);
}

// The sum of the absolute values of the unnormalised Hadamard transform of a square difference block.
template <class Sample, int kSize>
int HadamardSum(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB) {
    constexpr int kCount = kSize * kSize;
    std::array<int, kCount> values;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) values[y * kSize + x] = a[y * strideA + x] - b[y * strideB + x];
    }
    // Treating the square as one line does both directions in one loop: at size 4, spans 1 and 2
    // combine values within a row, and spans 4 and 8 combine rows. Four differences of 3 at size 2
    // become 12, 0, 0 and 0.
    for (int span = 1; span < kCount; span *= 2) {
        for (int group = 0; group < kCount; group += 2 * span) {
            for (int i = group; i < group + span; ++i) {
                const int difference = values[i] - values[i + span];
                values[i] += values[i + span];
                values[i + span] = difference;
            }
        }
    }
    int sum = 0;
    for (const int value : values) sum += std::abs(value);
    return sum;
}

template <class Sample, int kWidth, int kHeight>
int Satd(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB) {
    constexpr int kTile = kWidth == 2 || kHeight == 2 ? 2 : 4;
    int sum = 0;
    for (int y = 0; y < kHeight; y += kTile) {
        for (int x = 0; x < kWidth; x += kTile) {
            sum += HadamardSum<Sample, kTile>(a + y * strideA + x, strideA, b + y * strideB + x, strideB);
        }
    }
    // Halved once for the whole block, so no tile loses a fraction of its own. A 4x4 block with
    // every difference 3 sums to 48 and costs 24.
    return kTile == 4 ? sum >> 1 : sum;
}

template <class Sample>
int Hadamard8x8(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB) {
    return HadamardSum<Sample, 8>(a, strideA, b, strideB) >> 2;
}

template <class Sample, int kWidth, int kHeight>
int64_t Ssd(const Sample* a, ptrdiff_t strideA, const Sample* b, ptrdiff_t strideB) {
    int64_t sum = 0;
    for (int y = 0; y < kHeight; ++y, a += strideA, b += strideB) {
        int rowSum = 0;
        for (int x = 0; x < kWidth; ++x) rowSum += (a[x] - b[x]) * (a[x] - b[x]);
        sum += rowSum;
    }
    return sum;
}

template <class Sample>
int Deviation16x16(const Sample* block, ptrdiff_t stride) {
    // With a stride of 0 this one row stands for all sixteen. While it is zero, the SAD is the sum
    // of the samples, which gives the rounded mean to fill it with. For 128 samples of 10 and 128
    // of 13 the mean is (2944 + 128) >> 8 = 12 and the result 128 * 2 + 128 * 1 = 384.
    std::array<Sample, 16> flatRow{};
    flatRow.fill(static_cast<Sample>((Sad<Sample, 16, 16>(block, stride, flatRow.data(), 0) + 128) >> 8));
    return Sad<Sample, 16, 16>(block, stride, flatRow.data(), 0);
}

template <class Sample>
int CountEdges16x16(const Sample* block, ptrdiff_t stride, int threshold) {
    int count = 0;
    // The last row and column are left out because each position looks at its right and lower
    // neighbours. One that differs from both counts once, so the result is at most 225.
    for (int y = 0; y < 15; ++y, block += stride) {
        for (int x = 0; x < 15; ++x) {
            count +=
                std::abs(block[x] - block[x + 1]) > threshold || std::abs(block[x] - block[x + stride]) > threshold;
        }
    }
    return count;
}

template <class Sample, int kWidth, int... kHeights>
void FillShapes(BlockCostKernels<Sample>& kernels) {
    ((kernels.sad[BlockShape(kWidth, kHeights)] = Sad<Sample, kWidth, kHeights>), ...);
    ((kernels.sadOfMany[BlockShape(kWidth, kHeights)] = SadOfMany<Sample, kWidth, kHeights>), ...);
    ((kernels.sadOfManyAverages[BlockShape(kWidth, kHeights)] = SadOfManyAverages<Sample, kWidth, kHeights>), ...);
    ((kernels.satd[BlockShape(kWidth, kHeights)] = Satd<Sample, kWidth, kHeights>), ...);
    ((kernels.ssd[BlockShape(kWidth, kHeights)] = Ssd<Sample, kWidth, kHeights>), ...);
}

template <class Sample>
BlockCostKernels<Sample> MakeKernels(CpuLevel level) {
    BlockCostKernels<Sample> kernels{};
    FillShapes<Sample, 2, 2, 4, 8, 16>(kernels);
    FillShapes<Sample, 4, 2, 4, 8, 16>(kernels);
    FillShapes<Sample, 8, 2, 4, 8, 16>(kernels);
    FillShapes<Sample, 16, 2, 4, 8, 16>(kernels);
    // The index is the step. This assigns the table as a whole, so entry 8 has to be set after it.
    kernels.sadAround16x16 = {nullptr, SadAround16x16<Sample, 1>, SadAround16x16<Sample, 2>, SadAround16x16<Sample, 3>,
                              SadAround16x16<Sample, 4>};
    kernels.sadAround16x16[8] = SadAround16x16<Sample, 8>;
    kernels.sadOfQuartersAround16x16 = SadOfQuartersAround16x16<Sample>;
    kernels.hadamard8x8 = Hadamard8x8<Sample>;
    kernels.deviation16x16 = Deviation16x16<Sample>;
    kernels.countEdges16x16 = CountEdges16x16<Sample>;
    if constexpr (std::is_same_v<Sample, uint8_t>) {
        if (level == CpuLevel::Avx2) UseAvx2(kernels);
    }
    return kernels;
}

}  // namespace

template <class Sample>
const BlockCostKernels<Sample>& BlockCost(CpuLevel level) {
    // Built once for each sample type. Unless `SupportedCpuLevel()` is `Avx2`, the second table
    // holds plain kernels too, whatever `level` asks for.
    static const std::array kTables = {MakeKernels<Sample>(CpuLevel::Plain), MakeKernels<Sample>(SupportedCpuLevel())};
    return kTables[level == CpuLevel::Plain ? 0 : 1];
}

// The template is defined in this source file, so other files can link only against the sample
// types instantiated here.
template const BlockCostKernels<uint8_t>& BlockCost(CpuLevel);
template const BlockCostKernels<uint16_t>& BlockCost(CpuLevel);

}  // namespace primitives
