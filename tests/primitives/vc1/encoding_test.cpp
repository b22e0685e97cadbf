// Holds the encoder's vector kernels against the plain ones.
#include "primitives/vc1/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace primitives::vc1 {
namespace {

// Each round builds one input, runs every kernel on it at one level and gathers the results in a
// tuple, which must be the same at the supported level and the plain one. The arrays are compared
// whole, so a level that leaves different values beyond a kernel's count fails as well.
TEST(Vc1EncodingKernels, EveryLevelAgrees) {
    constexpr int kStride = 48;
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        // Sixteen rows hold two blocks of eight rows: the source at row 0 and what it is compared
        // with at row 8.
        std::array<uint8_t, 16 * kStride> samples;
        std::ranges::generate(samples, [&] { return round % 2 == 0 ? random() : random() % 2 * 255; });
        const uint8_t* other = &samples[8 * kStride];
        // The first value runs from -31 to 20 and the second from 32768 down to 1057. Round 1
        // gives -31 and 21845. The divisor starts at 2 because 65536 / 1 would not fit in 16 bits.
        const ForwardQuantizer quantizer{static_cast<int16_t>(round % 61 / 3 - round % 2 * 31),
                                         static_cast<uint16_t>(65536 / (2 + round % 61))};
        const auto run = [&](CpuLevel level) {
            std::array<int16_t, 64> coefficients{};
            Encoding(level).transform8x8(coefficients.data(), samples.data(), kStride, other, kStride);
            // Quantizing works in place, so it gets a copy and the coefficients stay for the
            // comparison between levels.
            std::array<int16_t, 64> levels = coefficients;
            const uint64_t nonZero = Encoding(level).quantize(levels.data(), quantizer);
            std::array<int16_t, 64> fused{};
            // The fused kernel must give the same levels and the same mask as the two separate
            // steps, which is checked within each level and not only between them.
            const uint64_t fusedNonZero =
                Encoding(level).transformQuantize8x8(fused.data(), samples.data(), kStride, other, kStride, quantizer);
            EXPECT_EQ(fused, levels);
            EXPECT_EQ(fusedNonZero, nonZero);
            std::array<uint16_t, 32> sads{};
            Encoding(level).sadsAlongRow4x4(sads.data(), samples.data(), kStride, other, kStride, 32);
            std::array<uint16_t, 9> around{};
            // The position lies three rows down, so there are samples of the array on every side
            // of it, even at column 0.
            Encoding(level).sadsOf8x8Around(around.data(), samples.data(), kStride, &samples[3 * kStride + round % 16],
                                            kStride);
            std::array<uint16_t, 9> around4{};
            Encoding(level).sadsOf4x4Around(around4.data(), samples.data(), kStride, &samples[5 * kStride + round % 40],
                                            kStride);
            // Counts below, at and between multiples of the vector's width, up to the row's last sample.
            std::array<uint16_t, 48> sads2{};
            Encoding(level).sadsAlongRow2x2(sads2.data(), &samples[round % 7 * kStride + round % 5], kStride,
                                            &samples[9 * kStride], kStride, round % 48);
            std::array<uint8_t, 40> halves{};
            std::array<uint8_t, 40> quarters{};
            Encoding(level).averageSquares[0](halves.data(), samples.data(), kStride, round % 33);
            Encoding(level).averageSquares[1](quarters.data(), samples.data(), kStride, round % 21);
            // Counts that end inside a vector, and thresholds at and beyond the extremes of the words.
            std::array<uint16_t, 64> words;
            // Multiplying by 257 spreads a byte over the whole word: 255 becomes 65535 and 128
            // becomes 32896. Values above 32767 would expose a comparison that takes the words as
            // signed.
            for (size_t i = 0; i < words.size(); ++i)
                words[i] = static_cast<uint16_t>(samples[i] * (round % 3 == 0 ? 257 : 1));
            const int count = round % 65;
            const auto threshold = static_cast<uint16_t>(round % 5 == 0 ? 65535 : round % 7 == 0 ? 0 : samples[200]);
            std::array<uint16_t, 64> indexes{};
            const int found = Encoding(level).findAtMost(words.data(), count, threshold, indexes.data());
            // The limit of 64 is as large as the largest count, so this count cannot stop early.
            const int passing = Encoding(level).countAtMost(words.data(), count, threshold, 64);
            // Beyond a limit the count may stop short, but not at or below it; with more values than a look covers.
            std::array<uint16_t, 256> many;
            for (size_t i = 0; i < many.size(); ++i)
                many[i] = static_cast<uint16_t>(samples[i + 256] * (round % 3 == 0 ? 257 : 1));
            const int manyCount = round % 257;
            const int limit = round % 61;
            // With the limit equal to the number of values the count is complete, and it serves as
            // the reference for the limited one below.
            const int all = Encoding(level).countAtMost(many.data(), manyCount, threshold, manyCount);
            const int stopped = Encoding(level).countAtMost(many.data(), manyCount, threshold, limit);
            // Levels may stop at different points once past the limit, so only the side of the
            // limit is checked here, and `stopped` stays out of the tuple.
            EXPECT_EQ(stopped > limit, all > limit);
            if (all <= limit) {
                EXPECT_EQ(stopped, all);
            }
            // The count is 0 in every 65th round, so the levels must also agree on the result for
            // no values.
            const uint16_t least = Encoding(level).least(words.data(), count);
            return std::tuple(coefficients, levels, nonZero, sads, around, around4, sads2, halves, quarters, found,
                              indexes, passing, least, all);
        };
        ASSERT_EQ(run(SupportedCpuLevel()), run(CpuLevel::Plain));
    }
}

// Full-scale residuals shaped like each basis function, whose coefficients are the largest that the folded sums of the
// vector transform must hold; the same with a constant prediction, as intra blocks are given.
TEST(Vc1EncodingKernels, EveryLevelAgreesAtFullScale) {
    for (int vertical = 0; vertical < 8; ++vertical) {
        for (int horizontal = 0; horizontal < 8; ++horizontal) {
            for (const bool negative : {false, true}) {
                std::array<uint8_t, 64> source;
                std::array<uint8_t, 64> prediction;
                for (int i = 0; i < 64; ++i) {
                    // The residual is 255 where the product of the two basis values is positive
                    // and -255 elsewhere, so the terms of that coefficient's sum all pull the same
                    // way. `negative` turns every sign around to reach the opposite extreme.
                    const bool up =
                        (kForwardBasis8[vertical][i / 8] * kForwardBasis8[horizontal][i % 8] > 0) != negative;
                    source[i] = up ? 255 : 0;
                    prediction[i] = up ? 0 : 255;
                }
                const std::array<uint8_t, 8> flat{128, 128, 128, 128, 128, 128, 128, 128};
                const auto run = [&](CpuLevel level) {
                    std::array<int16_t, 64> coefficients{};
                    std::array<int16_t, 64> intra{};
                    Encoding(level).transform8x8(coefficients.data(), source.data(), 8, prediction.data(), 8);
                    // A stride of 0 reads the same eight samples for every row, which makes a flat
                    // prediction of 128 and residuals of 127 or -128.
                    Encoding(level).transform8x8(intra.data(), source.data(), 8, flat.data(), 0);
                    return std::pair(coefficients, intra);
                };
                ASSERT_EQ(run(SupportedCpuLevel()), run(CpuLevel::Plain)) << vertical << " " << horizontal;
            }
        }
    }
}

// The inverse transform undoes the forward one of every size, to within its rounding.
TEST(Vc1EncodingKernels, SmallerTransformsInvert) {
    std::mt19937 random(2);
    for (int round = 0; round < 500; ++round) {
        std::array<uint8_t, 64> source;
        std::array<uint8_t, 64> prediction;
        // Even rounds take a noisy source and odd ones only 0 and 255, against a prediction that
        // is noise in both.
        std::ranges::generate(source, [&] { return round % 2 == 0 ? random() : random() % 2 * 255; });
        std::ranges::generate(prediction, [&] { return random(); });
        for (const TransformType type :
             {TransformType::k8x8, TransformType::k8x4, TransformType::k4x8, TransformType::k4x4}) {
            std::array<int16_t, 64> coefficients;
            ForwardTransform(type, coefficients.data(), source.data(), 8, prediction.data(), 8);
            if (type == TransformType::k8x8) {
                // For the whole block the general function must give exactly what the kernel
                // gives.
                std::array<int16_t, 64> whole;
                Encoding().transform8x8(whole.data(), source.data(), 8, prediction.data(), 8);
                EXPECT_EQ(coefficients, whole);
            }
            // The names give width before height: k8x4 is 8 wide and 4 high, so two of them
            // stacked fill the block.
            const int width = type == TransformType::k8x8 || type == TransformType::k8x4 ? 8 : 4;
            const int height = type == TransformType::k8x8 || type == TransformType::k4x8 ? 8 : 4;
            // The inverse transform adds its residual to what the target holds, so decoding starts
            // from the prediction.
            std::array<uint8_t, 64> decoded = prediction;
            for (int y = 0; y < 8; y += height) {
                for (int x = 0; x < 8; x += width) {
                    // Each part is moved to the top left of a zeroed 8x8 array that keeps eight
                    // values to a row even for a width of 4. For k4x4 the part at x = 4, y = 4
                    // starts at coefficient 36.
                    alignas(32) std::array<int16_t, 64> part{};
                    for (int row = 0; row < height; ++row)
                        std::copy_n(&coefficients[(y + row) * 8 + x], width, &part[row * 8]);
                    // The table is indexed by the type's numeric value, so its order must follow
                    // the enumeration.
                    InverseTransform().add[static_cast<size_t>(type)](&decoded[y * 8 + x], 8, part.data());
                }
            }
            for (int i = 0; i < 64; ++i) ASSERT_NEAR(decoded[i], source[i], 1) << static_cast<int>(type) << " at " << i;
        }
    }
}

}  // namespace
}  // namespace primitives::vc1
