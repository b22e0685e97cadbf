// Holds the vector kernels for samples of 9 to 14 bits against the plain ones, which the decoder's tests hold against
// the referee.
#include <gtest/gtest.h>

#include <random>

#include "primitives/h264/deblock.h"
#include "primitives/h264/inverse_transform.h"

namespace primitives::h264 {
namespace {

constexpr ptrdiff_t kStride = 64;
constexpr ptrdiff_t kBlockAt = 8 * kStride + 8;
using Picture = std::array<uint16_t, 32 * kStride>;

class DeepSampleKernels : public testing::Test {
protected:
    int Random(int min, int max) { return std::uniform_int_distribution(min, max)(random_); }

    // In turn noise, the two extremes, and nearly flat pictures, some of them against either extreme, where the filters
    // act and clip.
    Picture RandomPicture(int bitDepth) {
        const int maximum = (1 << bitDepth) - 1;
        const int scale = 1 << (bitDepth - 8);
        const int kind = Random(0, 3);
        const int base = Random(-4 * scale, maximum + 4 * scale);
        Picture picture;
        for (uint16_t& sample : picture) {
            const int noise = static_cast<int>(random_() >> 4) & maximum;
            const int value = kind == 0   ? noise
                              : kind == 1 ? maximum * (noise & 1)
                                          : base + noise % (4 * kind * scale) - 2 * kind * scale;
            sample = static_cast<uint16_t>(std::clamp(value, 0, maximum));
        }
        return picture;
    }

    // Runs `use(block, level)` on equal pictures at both levels; counts the pictures that the plain kernel changed.
    template <class Use>
    bool Agree(int bitDepth, Use use) {
        const Picture original = RandomPicture(bitDepth);
        Picture plain = original;
        Picture fast = original;
        use(plain.data() + kBlockAt, CpuLevel::Plain);
        use(fast.data() + kBlockAt, SupportedCpuLevel());
        changed_ += plain != original ? 1 : 0;
        return plain == fast;
    }

    int changed_ = 0;

private:
    std::minstd_rand random_{264};
};

TEST_F(DeepSampleKernels, EdgeFilters) {
    struct Case {
        EdgeDirection direction;
        bool strong;
        bool chroma;
    };
    constexpr Case kCases[] = {
        {kVerticalEdge, false, false},  {kVerticalEdge, true, false},  {kHorizontalEdge, false, false},
        {kHorizontalEdge, true, false}, {kVerticalEdge, false, true},  {kVerticalEdge, true, true},
        {kHorizontalEdge, false, true}, {kHorizontalEdge, true, true},
    };
    constexpr int kRounds = 1500;
    for (const int bitDepth : {9, 10, 12, 13, 14}) {
        for (const Case& test : kCases) {
            changed_ = 0;
            for (int round = 0; round < kRounds; ++round) {
                // Each quarter of a normal edge takes a strength of 0 to 3; the quantisers and offsets reach every
                // index of Tables 8-16 and 8-17, and beyond them on both sides.
                const EdgeStrengths strengths =
                    test.strong ? UniformStrengths(4)
                                : (Random(0, 3) | Random(0, 3) << 8 | Random(0, 3) << 16 | Random(0, 3) << 24);
                const EdgeThresholds first = ThresholdsFor(Random(0, 51), Random(-12, 12), Random(-12, 12));
                const EdgeThresholds second = ThresholdsFor(Random(0, 51), Random(-12, 12), Random(-12, 12));
                ASSERT_TRUE(Agree(bitDepth,
                                  [&](uint16_t* edge, CpuLevel level) {
                                      const auto& kernels = Deblock<uint16_t>(level);
                                      if (test.chroma) {
                                          kernels.chroma[test.direction][test.strong](
                                              {edge, edge + 20}, kStride, strengths, first, second, bitDepth);
                                      } else {
                                          kernels.luma[test.direction][test.strong](edge, kStride, strengths, first,
                                                                                    bitDepth);
                                      }
                                  }))
                    << bitDepth << " bits, direction " << int{test.direction} << ", strong " << test.strong
                    << ", chroma " << test.chroma << ", round " << round;
            }
            // The pictures are such that the filters act on a good part of them.
            EXPECT_GT(changed_, kRounds / 5) << bitDepth << " bits";
        }
    }
}

TEST_F(DeepSampleKernels, InverseTransforms) {
    for (const int bitDepth : {9, 10, 12, 14}) {
        changed_ = 0;
        for (int round = 0; round < 800; ++round) {
            // From the coefficients of a conforming stream to those whose sums wrap around.
            const int limit = INT32_MAX >> round % 24;
            std::array<int32_t, 64> coefficients;
            for (int32_t& value : coefficients) value = Random(-limit - 1, limit);
            ASSERT_TRUE(Agree(bitDepth,
                              [&](uint16_t* block, CpuLevel level) {
                                  const auto& kernels = InverseTransform<uint16_t>(level);
                                  kernels.add4x4(block, kStride, coefficients.data(), bitDepth);
                                  kernels.addFour4x4(block + 16, kStride, coefficients.data(), bitDepth);
                                  kernels.add8x8(block + 32, kStride, coefficients.data(), bitDepth);
                              }))
                << bitDepth << " bits, round " << round;
        }
        EXPECT_GT(changed_, 700) << bitDepth << " bits";
    }
}

}  // namespace
}  // namespace primitives::h264
