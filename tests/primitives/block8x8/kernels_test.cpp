/*
 * Tests the kernels for 8x8 blocks and for motion prediction. The DCT and half-sample kernels are
 * held against definitions written out here, while the quarter-sample and affine ones are only
 * compared between the plain and the selected level. Each test seeds its own generator, so a
 * failing round comes back on the next run. Most comparisons take in a whole target array, so that
 * samples written outside the block show as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>

#include "primitives/block8x8/affine_warp.h"
#include "primitives/block8x8/dct.h"
#include "primitives/block8x8/half_sample.h"
#include "primitives/block8x8/quarter_sample.h"

namespace primitives {
namespace {

using Block = std::array<int16_t, 64>;
using Samples = std::array<uint8_t, 32 * 17>;
// Samples has 17 rows of this length: a block of up to 16 rows and the row below it that
// interpolation reads.
constexpr ptrdiff_t kStride = 32;

// The definition, in doubles, rounded and clipped to `limit`.
Block ExactTransform(const Block& in, bool inverse, int limit) {
    static const auto basis = [] {
        // Entry 8 * frequency + position. The smaller factor for frequency 0 makes the matrix
        // orthonormal, so its transpose is its inverse.
        std::array<double, 64> table{};
        for (int i = 0; i < 64; ++i)
            table[i] = (i < 8 ? std::sqrt(0.125) : 0.5) * std::cos((2 * (i % 8) + 1) * (i / 8) * std::numbers::pi / 16);
        return table;
    }();
    // Swapping the indices transposes the matrix, which turns the forward transform into the
    // inverse.
    const auto weight = [&](int to, int from) { return basis[inverse ? 8 * from + to : 8 * to + from]; };
    // The rows are transformed first and the columns of that result second, with no rounding in
    // between.
    std::array<double, 64> rows{};
    for (int i = 0; i < 64; ++i) {
        for (int j = 0; j < 8; ++j) rows[i] += weight(i % 8, j) * in[i / 8 * 8 + j];
    }
    Block out{};
    for (int i = 0; i < 64; ++i) {
        double sum = 0;
        for (int j = 0; j < 8; ++j) sum += weight(i / 8, j) * rows[8 * j + i % 8];
        // Halves go up, so -2.5 becomes -2. A limit of 256 keeps -256 to 255.
        out[i] = static_cast<int16_t>(std::clamp<double>(std::floor(sum + 0.5), -limit, limit - 1));
    }
    return out;
}

TEST(Dct, InverseMeetsIeee1180) {
    constexpr int kBlocks = 10000;
    for (const auto& [low, high] : {std::pair(-256, 255), {-255, 256}, {-5, 5}, {-300, 300}}) {
        std::mt19937 random(1);
        std::array<double, 64> errors{};
        std::array<double, 64> squares{};
        for (int round = 0; round < kBlocks; ++round) {
            Block block;
            // The sum is unsigned, and narrowing it to 16 bits brings negative values back: for -5
            // to 5 the remainder is 0 to 10.
            for (int16_t& value : block) value = static_cast<int16_t>(low + random() % (high - low + 1));
            block = ExactTransform(block, false, 2048);
            // Both inverses start from the same rounded coefficients, so the loss in the forward
            // transform does not count as an error.
            const Block expected = ExactTransform(block, true, 256);
            Dct().inverse(block.data());
            for (int i = 0; i < 64; ++i) {
                // The expected block is already clipped to this range, so the kernel's result must
                // be clipped too before the two are compared.
                const int error = std::clamp<int>(block[i], -256, 255) - expected[i];
                ASSERT_LE(std::abs(error), 1);
                errors[i] += error;
                squares[i] += error * error;
            }
        }
        // No error exceeds 1, so the squares count wrong samples: at most 600 of the 10000 at one
        // position, and 12800 of the 640000 overall. The signed sums below catch a bias: at most
        // 150 at one position and 960 overall.
        EXPECT_LE(std::ranges::max(squares) / kBlocks, 0.06);
        EXPECT_LE(std::accumulate(squares.begin(), squares.end(), 0.0) / (64 * kBlocks), 0.02);
        EXPECT_LE(std::max(std::ranges::max(errors), -std::ranges::min(errors)) / kBlocks, 0.015);
        EXPECT_LE(std::abs(std::accumulate(errors.begin(), errors.end(), 0.0)) / (64 * kBlocks), 0.0015);
    }
}

// Odd rounds have only 0 and 255; some of them only one of the two.
Samples RandomSamples(std::mt19937& random, int round) {
    Samples samples;
    for (uint8_t& sample : samples) sample = static_cast<uint8_t>(round % 2 == 0 ? random() : random() % 2 * 255);
    // Round 6 is flat at a random value, round 11 at 0 or 255.
    if (round % 5 == 1) samples.fill(samples[0]);
    return samples;
}

TEST(Dct, ForwardIsWithinOneOfTheDefinitionAtEveryLevel) {
    std::mt19937 random(2);
    for (int round = 0; round < 500; ++round) {
        const Samples a = RandomSamples(random, round);
        const Samples b = RandomSamples(random, round);
        Block difference;
        // The first block has rows 32 apart and the second has them packed, as in the calls below:
        // i = 10 takes a[34] and b[10].
        for (int i = 0; i < 64; ++i) difference[i] = static_cast<int16_t>(a[i / 8 * kStride + i % 8] - b[i]);
        const Block exact = ExactTransform(difference, false, 2048);

        Block plain;
        Block vector;
        Dct(CpuLevel::Plain).forwardDifference(a.data(), kStride, b.data(), 8, plain.data());
        Dct().forwardDifference(a.data(), kStride, b.data(), 8, vector.data());
        // Overwrites the difference in place, so the exact transform has to be taken before this.
        Dct().forward(difference.data());
        ASSERT_EQ(vector, plain);
        ASSERT_EQ(difference, plain);
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(plain[i], exact[i], 1);

        Dct(CpuLevel::Plain).forwardSamples(a.data(), kStride, plain.data());
        Dct().forwardSamples(a.data(), kStride, vector.data());
        ASSERT_EQ(vector, plain);
    }
}

TEST(Dct, VectorInverseEqualsThePlainOneOnAnyInput) {
    std::mt19937 random(3);
    for (int round = 0; round < 500; ++round) {
        Block block;
        // The shift varies the size of the coefficients, from the full 16 bits in round 0 down to
        // -4 to 3 in round 13.
        for (int16_t& value : block) value = static_cast<int16_t>(static_cast<int16_t>(random()) >> round % 14);
        const Samples start = RandomSamples(random, round);
        const auto result = [&](const DctKernels& kernels) {
            // The three kernels write side by side, at columns 0, 8 and 16 of one picture. Each
            // inverse gets its own copy of the block because it must leave the block zeroed, which
            // is checked below.
            Samples samples = start;
            Block first = block;
            Block second = block;
            kernels.inversePut(first.data(), samples.data(), kStride);
            kernels.inverseAdd(second.data(), &samples[8], kStride);
            kernels.addConstant(block[0], &samples[16], kStride);
            EXPECT_TRUE(first == Block{} && second == Block{});
            return samples;
        };
        ASSERT_EQ(result(Dct()), result(Dct(CpuLevel::Plain)));
    }
}

TEST(HalfSample, RoundsAsTheStandardsSayAtEveryLevel) {
    std::mt19937 random(4);
    // Phase, mode and width make 24 combinations, so 48 rounds go through them twice for each of
    // four kinds of source.
    for (int round = 0; round < 192; ++round) {
        const Samples source = RandomSamples(random, round / 48);
        const Samples start = RandomSamples(random, 0);
        const int phase = round % 4;
        const int mode = round / 4 % 3;  // The rounding control, or 2 to average.
        const int width = 8 << round / 12 % 2;

        Samples expected = start;
        for (int i = 0; i < 16 * kStride; ++i) {
            // Columns past the width keep their starting samples, so a kernel that writes too far
            // is caught.
            if (i % kStride >= width) continue;
            const int a = source[i], b = source[i + 1], c = source[i + kStride], d = source[i + kStride + 1],
                      down = mode % 2;
            // Whole, right, below and diagonal positions. Mode 1 takes one off the rounding term:
            // samples 1 and 2 give 2 in mode 0 and 1 in mode 1. Averaging rounds up in both of its
            // steps.
            const int values[] = {a, (a + b + 1 - down) / 2, (a + c + 1 - down) / 2, (a + b + c + d + 2 - down) / 4};
            expected[i] = static_cast<uint8_t>(mode == 2 ? (start[i] + values[phase] + 1) / 2 : values[phase]);
        }
        for (const CpuLevel level : {CpuLevel::Plain, SelectedCpuLevel()}) {
            const HalfSampleKernels& kernels = HalfSample(width, level);
            Samples target = start;
            (mode == 2 ? kernels.average : kernels.put[mode])[phase](target.data(), kStride, source.data(), kStride,
                                                                     16);
            ASSERT_EQ(target, expected) << round;
        }
    }
}

TEST(QuarterSample, VectorPredictionEqualsThePlainOneOnAnyInput) {
    std::mt19937 random(5);
    for (int round = 0; round < 4 * 256; ++round) {
        // Random samples, then extremes that drive the filter's sums to both ends of its clipping.
        std::array<uint8_t, kStride * 19> source{};  // A block and one more row, after a row above.
        for (size_t i = 0; i < source.size(); ++i) {
            // Each kind lasts 256 rounds: noise, random extremes, stripes one sample wide, and
            // stripes three wide that shift from row to row because 32 is no multiple of 6.
            const int kind = round / 256;
            const auto noise = static_cast<uint8_t>(random());
            source[i] = kind == 0   ? noise
                        : kind == 1 ? (noise & 1) * 255
                        : kind == 2 ? (i % 2) * 255
                                    : (i / 3 % 2) * 255;
        }
        const int size = 8 << round % 2;
        // The fields are digits of the round, 128 combinations that each kind goes through twice.
        // Round 100 gives 8, 8, 1, 2 and 1.
        const QuarterSampleBlock block{size, 8 << round / 2 % 2, round / 4 % 4, round / 16 % 4, round / 64 % 2};
        const auto predict = [&](CpuLevel level) {
            Samples target{};
            // The block starts one row down and one column in, so that a filter can read above it
            // and to its left.
            QuarterSample(level)(target.data(), kStride, &source[kStride + 1], kStride, block);
            return target;
        };
        ASSERT_EQ(predict(CpuLevel::Plain), predict(SelectedCpuLevel())) << round;
    }
}

TEST(AffineWarp, VectorResamplingEqualsThePlainOneOnAnyMap) {
    std::mt19937_64 random(6);
    // Both ends are included. The generator is the 64-bit one because some ranges here span more
    // than 32 bits.
    const auto between = [&](int64_t least, int64_t most) {
        return least + static_cast<int64_t>(random() % static_cast<uint64_t>(most - least + 1));
    };
    for (int round = 0; round < 3000; ++round) {
        const int width = static_cast<int>(between(1, 40));
        const int height = static_cast<int>(between(1, 40));
        const ptrdiff_t stride = width + 8;
        // The 8 columns and the row beyond the picture are filled with noise too, so a level that
        // lets them into its result differs from one that does not.
        std::vector<uint8_t> plane(stride * (height + 1));
        for (uint8_t& sample : plane) sample = static_cast<uint8_t>(round % 7 == 0 ? (random() & 1) * 255 : random());

        // Steps of about one sample, scaled by the shift, or any size; some maps reach far outside the plane, the
        // last rounds beyond what the vector lanes hold.
        AffineWarpBlock block;
        block.shift = static_cast<int>(between(0, 30));
        block.accuracy = static_cast<int>(between(1, 4));
        block.rounding = static_cast<int>(between(0, 1));
        block.size = round % 2 == 0 ? 16 : 8;
        block.left = static_cast<int>(between(-8, 8));
        block.top = static_cast<int>(between(-8, 8));
        // With shift 10 and accuracy 2 this is 4096: the main steps reach 8192 either way, the
        // cross steps 2048, and the origin 262144.
        const int64_t unit = int64_t{1} << (block.shift + block.accuracy);
        const int64_t reach = round % 5 == 0 ? int64_t{1} << 40 : 2 * unit;
        block.originX = between(-64 * unit, 64 * unit);
        block.originY = between(-64 * unit, 64 * unit);
        block.acrossX = between(-reach, reach);
        block.acrossY = between(-reach, reach) / 4;
        block.downX = between(-reach, reach) / 4;
        block.downY = between(-reach, reach);
        if (round >= 2990) block.originX = (int64_t{1} << 61) + between(0, 1 << 20);

        const auto warp = [&](CpuLevel level) {
            // Always 16 by 16; for a block of 8 the rest must stay 0 at both levels.
            std::array<uint8_t, 16 * 16> target{};
            AffineWarp(level)(target.data(), 16, {plane.data(), stride, width, height}, block);
            return target;
        };
        ASSERT_EQ(warp(CpuLevel::Plain), warp(SelectedCpuLevel())) << round;
    }
}

}  // namespace
}  // namespace primitives
