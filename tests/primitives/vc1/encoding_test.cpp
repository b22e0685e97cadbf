// Holds the encoder's vector kernels against the plain ones.
#include "primitives/vc1/encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace primitives::vc1 {
namespace {

TEST(Vc1EncodingKernels, EveryLevelAgrees) {
    constexpr int kStride = 48;
    std::mt19937 random(1);
    for (int round = 0; round < 2000; ++round) {
        std::array<uint8_t, 16 * kStride> samples;
        std::ranges::generate(samples, [&] { return round % 2 == 0 ? random() : random() % 2 * 255; });
        const uint8_t* other = &samples[8 * kStride];
        const ForwardQuantizer quantizer{static_cast<int16_t>(round % 61 / 3 - round % 2 * 31),
                                         static_cast<uint16_t>(65536 / (2 + round % 61))};
        const auto run = [&](CpuLevel level) {
            std::array<int16_t, 64> coefficients{};
            Encoding(level).transform8x8(coefficients.data(), samples.data(), kStride, other, kStride);
            std::array<int16_t, 64> levels = coefficients;
            const uint64_t nonZero = Encoding(level).quantize(levels.data(), quantizer);
            std::array<uint16_t, 32> sads{};
            Encoding(level).sadsAlongRow4x4(sads.data(), samples.data(), kStride, other, kStride, 32);
            return std::tuple(coefficients, levels, nonZero, sads);
        };
        ASSERT_EQ(run(SupportedCpuLevel()), run(CpuLevel::Plain));
    }
}

}  // namespace
}  // namespace primitives::vc1
