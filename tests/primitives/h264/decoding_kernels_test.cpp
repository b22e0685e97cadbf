// Holds the vector kernels against the plain ones, which the decoder's tests hold against the referee.
#include <gtest/gtest.h>

#include <random>

#include "primitives/h264/deblock.h"
#include "primitives/h264/inter_prediction.h"
#include "primitives/h264/intra_prediction.h"
#include "primitives/h264/inverse_transform.h"

namespace primitives::h264 {
namespace {

constexpr ptrdiff_t kStride = 64;
// Eight rows and columns in, so that filters can read before the block without leaving the
// picture.
constexpr ptrdiff_t kBlockAt = 8 * kStride + 8;
constexpr ptrdiff_t kSecondPlane = 24;
using Picture = std::array<uint8_t, 32 * kStride>;

// GoogleTest builds a new fixture for each test, so each one starts from the same seed and repeats
// its sequence whichever tests ran before it.
class H264Kernels : public testing::Test {
protected:
    int Random(int min, int max) { return std::uniform_int_distribution(min, max)(random_); }

    // In turn noise, black and white, and nearly flat pictures.
    Picture RandomPicture() {
        const int kind = Random(0, 3);
        const int base = Random(-4, 255);
        Picture picture;
        for (uint8_t& sample : picture) {
            const int noise = static_cast<int>(random_() >> 8);
            // Kinds 2 and 3 spread over 8 or 12 neighbouring values. As the base runs from -4 to
            // 255, some pictures are cut off at an end: base 250 plus 7 gives 257, stored as 255.
            sample = kind == 0 ? noise : kind == 1 ? 255 * (noise & 1) : std::clamp(base + noise % (4 * kind), 0, 255);
        }
        return picture;
    }

    // Runs `use(block, level)` on equal pictures at both levels.
    template <class Use>
    bool Agree(Use use) {
        Picture plain = RandomPicture();
        Picture fast = plain;
        // `use` runs twice, so random values must be drawn before it is built; a draw inside would
        // give the levels different input. Comparing whole pictures also reveals writes outside
        // the block.
        use(plain.data() + kBlockAt, CpuLevel::Plain);
        use(fast.data() + kBlockAt, SupportedCpuLevel());
        return plain == fast;
    }

private:
    std::minstd_rand random_{264};
};

TEST_F(H264Kernels, IntraPrediction) {
    for (int round = 0; round < 3000; ++round) {
        const int mode = round % kIntraBlockModeCount;
        const unsigned neighbours = Random(0, kAllNeighbours);
        ASSERT_TRUE(Agree([&](uint8_t* block, CpuLevel level) {
            const auto& kernels = IntraPrediction<uint8_t>(level);
            // The four kernels work on separate areas of one picture. Each gets the random
            // neighbours plus those its mode needs, so a mode is never asked for without them
            // while the optional ones still vary. The other two tables are indexed by four modes,
            // hence `mode % 4`.
            kernels.luma4x4[mode](block, kStride, neighbours | kBlockModeNeeds[mode], 8);
            kernels.luma8x8[mode](block + 12, kStride, neighbours | kBlockModeNeeds[mode], 8);
            kernels.luma16x16[mode % 4](block + 32, kStride, neighbours | kMode16x16Needs[mode % 4], 8);
            kernels.chroma[0][mode % 4](block + 12 * kStride, kStride, neighbours | kChromaModeNeeds[mode % 4], 8);
        })) << "mode "
            << mode << ", neighbours " << neighbours;
    }
}

TEST_F(H264Kernels, InverseTransforms) {
    for (int round = 0; round < 600; ++round) {
        // The shift applies to `round % 12`: the range shrinks from the whole of int16_t, -32768
        // to 32767, down to -16 to 15, so both wrapping sums and small residuals occur.
        const int limit = INT16_MAX >> round % 12;
        std::array<int16_t, 64> coefficients;
        for (int16_t& value : coefficients) value = static_cast<int16_t>(Random(-limit - 1, limit));
        ASSERT_TRUE(Agree([&](uint8_t* block, CpuLevel level) {
            const auto& kernels = InverseTransform<uint8_t>(level);
            kernels.add4x4(block, kStride, coefficients.data(), 8);
            kernels.addFour4x4(block + 16, kStride, coefficients.data(), 8);
            kernels.add8x8(block + 32, kStride, coefficients.data(), 8);
        })) << round;
    }
}

TEST_F(H264Kernels, InterPrediction) {
    for (int round = 0; round < 4000; ++round) {
        const Picture reference = RandomPicture();
        const uint8_t* source = reference.data() + kBlockAt;
        const int use = Random(kStore, kBlend);
        // An index, not a size: 1 to 3 stand for 4, 8 and 16 luma samples. Chroma takes the index
        // one lower and half the height, as its blocks are half as large both ways.
        const int width = Random(1, 3);
        const int height = 4 << Random(0, 2);
        const int x = Random(0, 7);
        const int y = Random(0, 7);
        // Drawing beyond the range and clamping favours the ends: 17 of the 225 values land on -64
        // and 17 on 128.
        const int weight = std::clamp(Random(-80, 144), -64, 128);
        const ExplicitWeights weights{Random(0, 7), Random(-128, 128), 0, Random(-128, 127)};
        ASSERT_TRUE(Agree([&](uint8_t* block, CpuLevel level) {
            const auto& kernels = InterPrediction<uint8_t>(level);
            // Luma uses the low two bits of each coordinate, chroma all three: x = 6, y = 7
            // selects luma entry 3 * 4 + 2 = 14 and the chroma position 6, 7.
            kernels.luma[use][width][y % 4 * 4 + x % 4](block, kStride, source, kStride, height, weight, 8);
            kernels.chroma[use][width - 1]({block + 16, block + 24}, kStride, {source, source + kSecondPlane}, kStride,
                                           height / 2, x, y, weight, 8);
            kernels.weight[width](block + 32, kStride, height, weights, 8);
        })) << "use "
            << use << ", width " << (2 << width) << ", at " << x << ", " << y;
    }
}

TEST_F(H264Kernels, EdgeFilters) {
    for (int round = 0; round < 4000; ++round) {
        const int direction = round % 2;
        // The two low bits of the round choose direction and filter, so each of the four pairs
        // gets 1000 rounds.
        const int strong = round / 2 % 2;
        // The mask leaves two bits for each quarter of the edge, a strength of 0 to 3 that varies
        // along it; the strong filter gets 4 throughout.
        const EdgeStrengths strengths = strong != 0 ? UniformStrengths(4) : Random(0, INT32_MAX) & UniformStrengths(3);
        const EdgeThresholds first = ThresholdsFor(Random(14, 51), Random(-12, 12), 0);
        const EdgeThresholds second = ThresholdsFor(Random(14, 51), 0, Random(-12, 12));
        ASSERT_TRUE(Agree([&](uint8_t* edge, CpuLevel level) {
            const auto& kernels = Deblock<uint8_t>(level);
            kernels.luma[direction][strong](edge, kStride, strengths, first, 8);
            kernels.chroma[direction][strong]({edge + 20, edge + 36}, kStride, strengths, first, second, 8);
        })) << round;
    }
}

TEST_F(H264Kernels, BoundaryStrengths) {
    const auto component = [&] {
        // About one draw in 41 is 32767 or 32768, and the cast turns the latter into -32768. Their
        // difference of 65535 does not fit 16 bits, which a vector kernel has to survive. The
        // usual -2 to 2 give differences of up to 4, around the limits of 2 and 4 used below.
        return static_cast<int16_t>(Random(0, 40) == 0 ? Random(0, 1) + 32767 : Random(-2, 2));
    };
    for (int round = 0; round < 2000; ++round) {
        std::array<MacroblockMotion, 3> motion;
        for (MacroblockMotion& macroblock : motion) {
            for (int list = 0; list < 2; ++list) {
                for (MotionVector& vector : macroblock.vectors[list]) vector = {component(), component()};
                for (int8_t& picture : macroblock.pictures[list]) picture = static_cast<int8_t>(Random(-1, 0));
            }
        }
        // The product is unsigned and is formed before the `&`; combining two draws leaves each
        // bit set about a quarter of the time.
        const uint32_t coded = 1U * Random(INT32_MIN, INT32_MAX) & Random(INT32_MIN, INT32_MAX);
        MacroblockStrengths plain;
        MacroblockStrengths fast;
        const int limit = 2 << round % 2;
        Deblock<uint8_t>(CpuLevel::Plain).interStrengths(motion[0], motion[1], motion[2], coded, limit, plain);
        Deblock<uint8_t>().interStrengths(motion[0], motion[1], motion[2], coded, limit, fast);
        ASSERT_EQ(plain, fast) << round;
    }
}

}  // namespace
}  // namespace primitives::h264
