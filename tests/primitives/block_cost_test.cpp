/*
 * Two flat blocks pin the scale of the block measures to known values; after that, the kernels
 * picked by default must equal the plain ones on 200 sample buffers. AllCosts flattens its results
 * into one vector in a fixed order, so a single comparison covers them and a differing index
 * points to one kernel.
 */
#include "primitives/block_cost.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace primitives {
namespace {

// An odd stride makes successive rows start at different alignments.
constexpr int kStride = 37;

TEST(BlockCost, NormalisesAConstantDifference) {
    const std::vector<uint16_t> ones(256, 1);
    const std::vector<uint16_t> zeros(256, 0);
    const auto& kernels = BlockCost<uint16_t>();
    const auto measure = [&](auto kernel) { return kernel(ones.data(), 16, zeros.data(), 16); };
    EXPECT_EQ(measure(kernels.sad[BlockShape(8, 16)]), 128);
    EXPECT_EQ(measure(kernels.ssd[BlockShape(4, 8)]), 32);
    // With a difference of 1 everywhere the transform leaves only its first coefficient, the sum
    // of the differences. That is 4 for 2x2, kept whole, and 16 for 4x4, halved to 8; 8x8 gives
    // four times 8, while the single 8x8 Hadamard turns 64 into 16.
    EXPECT_EQ(measure(kernels.satd[BlockShape(2, 2)]), 4);
    EXPECT_EQ(measure(kernels.satd[BlockShape(4, 4)]), 8);
    EXPECT_EQ(measure(kernels.satd[BlockShape(8, 8)]), 32);
    EXPECT_EQ(measure(kernels.hadamard8x8), 16);
}

// Every measure of the two blocks that start in `samples`.
std::vector<int64_t> AllCosts(const BlockCostKernels<uint8_t>& kernels, const std::vector<uint8_t>& samples) {
    const uint8_t* a = samples.data() + 1;
    // Twenty rows down, `b` has room on both sides: moved by 8 rows, the largest step below, its
    // 16 rows lie within rows 12 to 43 of the caller's 46.
    const uint8_t* b = a + 20 * kStride;
    const std::array candidates = {b, b + 1, b + 5, a};
    std::vector<int64_t> costs = {kernels.hadamard8x8(a, 16, b, kStride), kernels.deviation16x16(a, kStride),
                                  kernels.countEdges16x16(a, kStride, samples[0])};
    std::array<int, 8> around{};
    kernels.sadOfQuartersAround16x16(a, 16, b, b + 7, b + 15, kStride, around.data());
    costs.insert(costs.end(), around.begin(), around.end());
    for (const int step : {1, 2, 3, 4, 8}) {
        kernels.sadAround16x16[step](a, 16, b, kStride, around.data());
        costs.insert(costs.end(), around.begin(), around.end());
    }
    for (int shape = 0; shape < kBlockShapeCount; ++shape) {
        // A source with a stride of 16, as the encoders' copies of a macroblock have, and one with another; even
        // and odd counts of candidates.
        std::array<int, 16> many{};
        // The six calls fill the 16 slots exactly, at 0, 4, 6, 10, 12 and 15; a changed count must
        // move the offsets after it.
        kernels.sadOfMany[shape](a, 16, candidates.data(), kStride, 4, many.data());
        kernels.sadOfManyAverages[shape](a, 16, candidates.data(), kStride, 2, many.data() + 4);
        kernels.sadOfMany[shape](a, kStride, candidates.data(), kStride, 4, many.data() + 6);
        kernels.sadOfManyAverages[shape](a, kStride, candidates.data(), kStride, 2, many.data() + 10);
        kernels.sadOfMany[shape](a, 16, candidates.data() + 1, kStride, 3, many.data() + 12);
        kernels.sadOfManyAverages[shape](a, kStride, candidates.data() + 2, kStride, 1, many.data() + 15);
        costs.insert(costs.end(), many.begin(), many.end());
        costs.push_back(kernels.sad[shape](a, 16, b, kStride));
        costs.push_back(kernels.satd[shape](a, 16, b, kStride));
        costs.push_back(kernels.ssd[shape](a, 16, b, kStride));
    }
    return costs;
}

TEST(BlockCost, VectorKernelsMatchThePlainOnes) {
    std::mt19937 random(1);
    std::vector<uint8_t> samples(46 * kStride);
    for (int round = 0; round < 200; ++round) {
        for (uint8_t& sample : samples) sample = round % 2 == 0 ? random() : 255 * (random() & 1);
        if (round == 0) {
            // The largest difference at each sample: a 16x16 sum reaches 256 * 255 = 65280, just
            // below the 16-bit limit.
            std::fill(samples.begin(), samples.begin() + 17 * kStride, 255);
            std::fill(samples.begin() + 17 * kStride, samples.end(), 0);
        }
        ASSERT_EQ(AllCosts(BlockCost<uint8_t>(), samples), AllCosts(BlockCost<uint8_t>(CpuLevel::Plain), samples));
    }
}

}  // namespace
}  // namespace primitives
