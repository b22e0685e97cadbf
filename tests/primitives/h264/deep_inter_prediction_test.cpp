// Holds the vector inter prediction kernels for samples of more than 8 bits against the plain ones, at every quarter
// position of luma, every eighth of chroma, every block size and the bit depths that the decoder takes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "primitives/h264/inter_prediction.h"

namespace primitives::h264 {
namespace {

constexpr ptrdiff_t kStride = 80;
constexpr int kRows = 48;
// Room for the taps before and the rows and columns that the kernels read after.
constexpr ptrdiff_t kBlockAt = 8 * kStride + 8;
constexpr ptrdiff_t kSecondPlane = 32;
using Picture = std::vector<uint16_t>;

class DeepInterPrediction : public testing::TestWithParam<int> {
protected:
    int BitDepth() const { return GetParam(); }
    int Maximum() const { return (1 << BitDepth()) - 1; }
    int Random(int min, int max) { return std::uniform_int_distribution(min, max)(random_); }

    // In turn noise over the whole range, only its two ends, and nearly flat pictures at either end, where clipping
    // and the widest sums are met.
    Picture RandomPicture(int kind) {
        const int maximum = Maximum();
        const int base = kind == 2 ? Random(0, 3) : maximum - Random(0, 3);
        Picture picture(kRows * kStride);
        for (uint16_t& sample : picture) {
            const int value = kind == 0   ? Random(0, maximum)
                              : kind == 1 ? maximum * Random(0, 1)
                                          : std::clamp(base + Random(-3, 3), 0, maximum);
            sample = static_cast<uint16_t>(value);
        }
        return picture;
    }

    // Runs `use(target, source, level)` at both levels on equal targets, and compares the whole targets.
    template <class Use>
    bool Agree(Use use) {
        const Picture source = RandomPicture(Random(0, 3));
        Picture plain = RandomPicture(Random(0, 3));
        Picture fast = plain;
        use(plain.data() + kBlockAt, source.data() + kBlockAt, CpuLevel::Plain);
        use(fast.data() + kBlockAt, source.data() + kBlockAt, SupportedCpuLevel());
        return plain == fast;
    }

    // The extremes of a blend's weight, the plain mean, and any other.
    int RandomWeight() {
        const int weights[] = {-64, 128, kEqualWeight, Random(-64, 128)};
        return weights[Random(0, 3)];
    }

private:
    std::minstd_rand random_{1010};
};

TEST_P(DeepInterPrediction, LumaAtEveryQuarterPosition) {
    for (const PredictionUse use : {kStore, kBlend}) {
        for (const int width : {4, 8, 16}) {
            for (int position = 0; position < 16; ++position) {
                for (int round = 0; round < 12; ++round) {
                    const int height = 4 << round % 3;
                    const int weight = RandomWeight();
                    ASSERT_TRUE(Agree([&](uint16_t* target, const uint16_t* source, CpuLevel level) {
                        InterPrediction<uint16_t>(level).luma[use][WidthIndex(width)][position](
                            target, kStride, source, kStride, height, weight, BitDepth());
                    })) << "use "
                        << use << ", " << width << "x" << height << " at " << position % 4 << ", " << position / 4
                        << ", weight " << weight;
                }
            }
        }
    }
}

TEST_P(DeepInterPrediction, ChromaAtEveryEighth) {
    for (const PredictionUse use : {kStore, kBlend}) {
        for (const int width : {2, 4, 8, 16}) {
            for (int position = 0; position < 64; ++position) {
                for (int round = 0; round < 4; ++round) {
                    const int height = 2 << round;
                    const int weight = RandomWeight();
                    ASSERT_TRUE(Agree([&](uint16_t* target, const uint16_t* source, CpuLevel level) {
                        InterPrediction<uint16_t>(level).chroma[use][WidthIndex(width)](
                            {target, target + kSecondPlane}, kStride, {source, source + kSecondPlane}, kStride, height,
                            position % 8, position / 8, weight, BitDepth());
                    })) << "use "
                        << use << ", " << width << "x" << height << " at " << position % 8 << ", " << position / 8
                        << ", weight " << weight;
                }
            }
        }
    }
}

// 8.4.2.3.2's explicit weights, whose offsets scale with the bit depth.
TEST_P(DeepInterPrediction, ExplicitWeights) {
    const int offsetLimit = 128 << (BitDepth() - 8);
    for (const int width : {2, 4, 8, 16}) {
        for (int round = 0; round < 400; ++round) {
            const int height = 2 << round % 4;
            const ExplicitWeights weights{round % 8, Random(-128, 127), Random(-128, 127),
                                          Random(-offsetLimit, offsetLimit - 1)};
            ASSERT_TRUE(Agree([&](uint16_t* target, const uint16_t* source, CpuLevel level) {
                const auto& kernels = InterPrediction<uint16_t>(level);
                kernels.weight[WidthIndex(width)](target, kStride, height, weights, BitDepth());
                kernels.weightTwo[WidthIndex(width)](target + 20 * kStride, kStride, source, kStride, height, weights,
                                                     BitDepth());
            })) << width
                << "x" << height << ", shift " << weights.log2Denominator << ", weights " << weights.weight << " and "
                << weights.secondWeight << ", offset " << weights.offset;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, DeepInterPrediction, testing::Values(9, 10, 12, 14),
                         [](const auto& test) { return std::to_string(test.param) + "_bits"; });

}  // namespace
}  // namespace primitives::h264
