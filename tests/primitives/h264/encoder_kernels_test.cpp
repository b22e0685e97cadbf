/*
 * Forward transforms and half-sample filters run at the supported level and at the plain one, and
 * their outputs are compared as flat vectors. The round number seeds the input, so separate calls
 * for the two levels see the same data and a failing round can be repeated alone. The intra sums
 * are instead held against predictions made by the same level, and the block mask of the
 * four-block transform against a known answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "primitives/h264/forward_transform.h"
#include "primitives/h264/half_sample_planes.h"
#include "primitives/h264/intra_prediction.h"

namespace primitives::h264 {
namespace {

// Random samples in even rounds, and only the extremes in odd ones.
std::vector<uint8_t> Samples(size_t count, int round) {
    std::mt19937 random(round);
    std::vector<uint8_t> samples(count);
    for (uint8_t& sample : samples) sample = round % 2 == 0 ? random() : 255 * (random() & 1);
    return samples;
}

template <int kCount>
Quantiser<kCount> RandomQuantiser(int round) {
    std::mt19937 random(round);
    Quantiser<kCount> quantiser;
    // A shuffled identity remains a permutation: each position is visited once, but in an order
    // that a kernel cannot have built in.
    std::iota(quantiser.scan.begin(), quantiser.scan.end(), 0);
    std::ranges::shuffle(quantiser.scan, random);
    for (int32_t& factor : quantiser.factor) factor = random() % 13108;
    for (int16_t& limit : quantiser.deadZone) limit = 1000 + random() % 3000;
    quantiser.shift = 15 + round % 9;
    // A third of a quantiser step: with a shift of 15 it is 32768 / 3 = 10922.
    quantiser.rounding = (1 << quantiser.shift) / 3;
    return quantiser;
}

std::vector<int64_t> TransformResults(CpuLevel level, int round) {
    const auto& kernels = ForwardTransform<uint8_t>(level);
    const std::vector<uint8_t> samples = Samples(512, round);
    std::array<int16_t, 64> coefficients{};
    std::array<int32_t, 64> levels{};
    std::vector<int64_t> results;
    // Both whole arrays are stored after each step, including the parts a kernel should leave
    // alone, so a stray write shows up as a difference. The arrays carry over from step to step.
    const auto record = [&](LevelSummary summary) {
        results.insert(results.end(), coefficients.begin(), coefficients.end());
        results.insert(results.end(), levels.begin(), levels.end());
        results.insert(results.end(), {static_cast<int64_t>(summary.significant), summary.hasLarge});
    };
    const Quantiser<16> quantiser = RandomQuantiser<16>(round);
    // The strides of the encoder's buffers, and others.
    results.push_back(kernels.transformFour4x4(&samples[0], 16, &samples[200], 32, coefficients.data(), quantiser));
    // This transform returns a mask, stored just before, and no summary; the empty one keeps the
    // layout of the results uniform.
    record({});
    results.push_back(kernels.transformFour4x4(&samples[3], 24, &samples[201], 40, coefficients.data(), quantiser));
    record({});
    kernels.transform4x4(&samples[1], 16, &samples[200], 32, coefficients.data());
    // The argument is evaluated before `record` runs, so the levels are already written when it
    // copies them.
    record(kernels.quantise4x4(coefficients.data(), quantiser, levels.data()));
    kernels.transform8x8(&samples[0], 16, &samples[200], 32, coefficients.data());
    record(kernels.quantise8x8(coefficients.data(), RandomQuantiser<64>(round), levels.data()));
    return results;
}

TEST(H264ForwardTransform, VectorKernelsMatchThePlainOnes) {
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(TransformResults(SupportedCpuLevel(), round), TransformResults(CpuLevel::Plain, round)) << round;
    }
}

// One sample differs from its prediction, in block `block`, and the dead zone is open at one position only: the
// block has exactly one coefficient outside it, since no basis function of the 4x4 transform is 0 anywhere.
TEST(H264ForwardTransform, EachCoefficientOutsideTheDeadZoneMarksItsBlock) {
    for (const CpuLevel level : {CpuLevel::Plain, SupportedCpuLevel()}) {
        const auto& kernels = ForwardTransform<uint8_t>(level);
        for (int block = 0; block < 4; ++block) {
            for (int position = 0; position < 16; ++position) {
                std::vector<uint8_t> source(8 * 16, 100);
                const std::vector<uint8_t> prediction(8 * 32, 100);
                // Block 3 at position 6 changes row 4 + 2, column 4 + 1, which is index 6 * 16 + 5
                // = 101. The outer two loops thus reach each of the 64 samples once.
                source[(4 * (block >> 1) + position % 4) * 16 + 4 * (block & 1) + position / 4] = 101;
                Quantiser<16> quantiser;
                // A difference of 1 gives coefficients of magnitude 4 at most, far inside this
                // limit; with the limit at 0, even a magnitude of 1 falls outside. Hence a single
                // position decides the result, and block 2 must return 4.
                quantiser.deadZone.fill(INT16_MAX);
                quantiser.deadZone[position] = 0;
                std::array<int16_t, 64> coefficients{};
                EXPECT_EQ(
                    kernels.transformFour4x4(source.data(), 16, prediction.data(), 32, coefficients.data(), quantiser),
                    1U << block)
                    << block << " " << position;
            }
        }
    }
}

std::vector<uint8_t> HalfSampleResults(CpuLevel level, int round) {
    constexpr int kWidth = 2112;  // A whole run of the vector kernel and part of another.
    constexpr int kStride = kWidth + 32;
    const auto& kernels = HalfSamples<uint8_t>(level);
    std::vector<uint8_t> samples = Samples(6 * kStride, round);
    for (int y = 0; y < 6; ++y) {
        // The patterns that drive the centre filter to its two extremes.
        const auto positive = [](int tap) { return tap != 1 && tap != 4; };
        // Taps 1 and 4 of the six are the negative ones. The first six columns are 255 where the
        // product of the row and column taps is negative, and the next six where it is positive.
        // With the taps 1, -5, 20, 20, -5, 1 the centre sums are -840 * 255 = -214200 and 1864 *
        // 255 = 475320.
        for (int x = 0; x < 12; ++x) samples[y * kStride + 20 + x] = 255 * (positive(y) ^ positive(x % 6) ^ (x >= 6));
    }
    std::vector<uint8_t> out(4 * kWidth);
    // Starts at the third of six rows, leaving the two rows above and three below that a six-tap
    // vertical filter needs.
    kernels.interpolateRow(&samples[2 * kStride + 16], kStride, kWidth, 255, &out[0], &out[kWidth], &out[2 * kWidth]);
    for (int size = 0; size < 3; ++size) {
        // The sizes go side by side in the fourth part of `out`, 16 columns each in rows of 64.
        // The tallest has 16 rows, which fit in the 2112 bytes there.
        kernels.average[size](&out[3 * kWidth + 16 * size], 64, &samples[0], &samples[99], 200, 4 << size);
    }
    return out;
}

TEST(H264HalfSamples, VectorKernelsMatchThePlainOnes) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(HalfSampleResults(SupportedCpuLevel(), round), HalfSampleResults(CpuLevel::Plain, round)) << round;
    }
}

// Each mode's sum is held against the level's own kernel predicting in place, on noise and on the extremes that test
// the rounding of the filtered edges, with every set of neighbours. Size 8 is a 4:2:0 chroma plane.
template <class Sample, int kSize>
void ExpectSadsOfPredictions(CpuLevel level, int bitDepth) {
    // Room for a row above, four columns to the left, and samples above and to the right of the
    // block.
    constexpr ptrdiff_t kStride = 3 * kSize + 8;
    const auto& kernels = IntraPrediction<Sample>(level);
    // The tables go through a span so that one variable can refer to any of them, whatever their
    // lengths.
    const std::span<const uint8_t> needs = kSize == 4    ? std::span<const uint8_t>(kBlockModeNeeds)
                                           : kSize == 16 ? std::span<const uint8_t>(kMode16x16Needs)
                                                         : std::span<const uint8_t>(kChromaModeNeeds);
    for (int round = 0; round < 600; ++round) {
        std::mt19937 random(round);
        std::vector<Sample> picture((kSize + 2) * kStride);
        std::vector<Sample> source(kSize * kStride);
        const int maximum = (1 << bitDepth) - 1;
        for (std::vector<Sample>* samples : {&picture, &source}) {
            for (Sample& sample : *samples) {
                sample = static_cast<Sample>(round % 3 == 0 ? random() % (maximum + 1) : maximum * (random() & 1));
            }
        }
        const unsigned neighbours = round % (kAllNeighbours + 1);
        constexpr ptrdiff_t kBlockAt = kStride + 4;
        // The sums must come from reading alone: the picture is compared with this copy after the
        // call, before any in-place prediction is made.
        const std::vector<Sample> before = picture;
        std::array<int, kSize == 4 ? kIntraBlockModeCount : 4> sads{};
        // `sads` has another length for size 4, so the choice is made at compile time and the
        // branch not taken is never instantiated.
        if constexpr (kSize == 4) {
            kernels.luma4x4Sads(source.data(), kStride, &picture[kBlockAt], kStride, neighbours, bitDepth, sads);
        } else {
            const auto measure = kSize == 16 ? kernels.luma16x16Sads : kernels.chroma8x8Sads;
            measure(source.data(), kStride, &picture[kBlockAt], kStride, neighbours, bitDepth, sads);
        }
        ASSERT_EQ(picture, before) << "round " << round;
        for (size_t mode = 0; mode < sads.size(); ++mode) {
            // A mode is skipped if any neighbour it needs is absent: needs of binary 011 with
            // neighbours 001 leave 010. The sum reported for such a mode is not checked.
            if ((needs[mode] & ~neighbours) != 0) continue;
            // A fresh copy for each mode, since the prediction overwrites the block and the next
            // mode must start from the original picture.
            std::vector<Sample> predicted = picture;
            const auto predict = kSize == 4    ? kernels.luma4x4[mode]
                                 : kSize == 16 ? kernels.luma16x16[mode]
                                               : kernels.chroma[0][mode];
            predict(&predicted[kBlockAt], kStride, neighbours, bitDepth);
            int sad = 0;
            for (int y = 0; y < kSize; ++y) {
                for (int x = 0; x < kSize; ++x)
                    sad += std::abs(source[y * kStride + x] - predicted[kBlockAt + y * kStride + x]);
            }
            ASSERT_EQ(sads[mode], sad) << "round " << round << ", mode " << mode;
        }
    }
}

TEST(H264IntraSads, EqualThoseOfTheInPlacePredictions) {
    ExpectSadsOfPredictions<uint8_t, 4>(SupportedCpuLevel(), 8);
    ExpectSadsOfPredictions<uint8_t, 4>(CpuLevel::Plain, 8);
    // The 16-bit instances use 10-bit samples, so `maximum` is 1023 and sums can be about four
    // times those of 8 bits.
    ExpectSadsOfPredictions<uint16_t, 4>(CpuLevel::Plain, 10);
    ExpectSadsOfPredictions<uint8_t, 16>(SupportedCpuLevel(), 8);
    ExpectSadsOfPredictions<uint8_t, 16>(CpuLevel::Plain, 8);
    ExpectSadsOfPredictions<uint16_t, 16>(CpuLevel::Plain, 10);
    ExpectSadsOfPredictions<uint8_t, 8>(SupportedCpuLevel(), 8);
    ExpectSadsOfPredictions<uint8_t, 8>(CpuLevel::Plain, 8);
    ExpectSadsOfPredictions<uint16_t, 8>(CpuLevel::Plain, 10);
}

}  // namespace
}  // namespace primitives::h264
