// Holds the vector kernels against the plain ones, which the decoder's tests hold against the referee.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "primitives/vc1/edge_filters.h"
#include "primitives/vc1/interpolation.h"
#include "primitives/vc1/inverse_transform.h"

namespace primitives::vc1 {
namespace {

constexpr int kStride = 40;
// Four rows down and four samples in, so that filters can read above and to the left of a block
// without leaving the array.
constexpr int kCorner = 4 * kStride + 4;

// Everything a kernel reads or writes lies here, and the comparison covers all of it. A stray
// write inside these arrays, or a change to the reference, therefore fails the test as surely as a
// wrong result.
struct Workspace {
    std::array<uint8_t, 24 * kStride> picture;
    std::array<uint8_t, 24 * kStride> reference;
    std::array<int16_t, 256> values;

    uint8_t* Block() { return picture.data() + kCorner; }
    bool operator==(const Workspace&) const = default;
};

// Runs `work(level, workspace, round)` at both levels on smooth, noisy and extreme samples.
template <class Work>
void ExpectSameAtBothLevels(int rounds, Work work) {
    // The skip returns from this function only, which suffices as long as the test's body is
    // nothing but this call.
    if (SupportedCpuLevel() == CpuLevel::Plain) GTEST_SKIP() << "no AVX2";
    std::mt19937 random(1);
    for (int round = 0; round < rounds; ++round) {
        const unsigned kind = random() % 4;
        const auto sample = [&] {
            // Kind 0 gives 0 or 255, and kind 1 wraps around in the byte and so covers all its
            // values. Kinds 2 and 3 stay smooth, within 100 to 115 and 100 to 123.
            return static_cast<uint8_t>(kind == 0 ? random() % 2 * 255 : 100 + random() % (kind == 1 ? 256 : 8 * kind));
        };
        Workspace plain;
        std::ranges::generate(plain.picture, sample);
        std::ranges::generate(plain.reference, sample);
        // The divisor is 1, 8, 64 or 512 by kind, so the smoothest samples go with values of at
        // most 64 in size.
        std::ranges::generate(plain.values, [&] { return static_cast<int16_t>(random()) / (1 << 3 * kind); });
        Workspace vector = plain;
        work(CpuLevel::Plain, plain, round);
        work(CpuLevel::Avx2, vector, round);
        ASSERT_TRUE(plain == vector) << "round " << round;
    }
}

TEST(Vc1Kernels, TransformsAgree) {
    ExpectSameAtBothLevels(800, [](CpuLevel level, Workspace& space, int round) {
        const auto& kernels = InverseTransform(level);
        // The order matters because the kernels share this array: the values from 192 on are used
        // before transform8x8 writes its rows, 16 apart, from 128 on. Dequantizing, transforming
        // and putting form a chain, each taking what the one before wrote. The targets lie apart
        // in the picture.
        int16_t* values = space.values.data();
        kernels.addDc[round % 4](space.Block() + 8, kStride, values[0]);
        kernels.add[round % 4](space.Block(), kStride, values);
        // The block's lower four rows of coefficients are zero, as this kernel takes them.
        std::fill_n(values + 192 + 32, 32, int16_t{0});
        kernels.addTopRows8x8(space.Block() + 8 * kStride + 24, kStride, values + 192);
        kernels.dequantize(values + 64, 2 + round % 62, round % 32);
        kernels.transform8x8(values + 128, 16, values + 64);
        kernels.putRows(space.Block() + 16, kStride, values + 128, 16, round % 3 == 0 ? 2 : 8,
                        round % 5 == 0 ? 0 : 128);
    });
}

TEST(Vc1Kernels, InterpolationAgrees) {
    ExpectSameAtBothLevels(4096, [](CpuLevel level, Workspace& space, int round) {
        const auto& kernels = Interpolation(level);
        // The bits of `round` choose the case, and the nine lowest run through every combination
        // in 512 rounds. The 4096 rounds thus repeat each choice with fresh samples.
        const Phase phase = PhaseOf(round, round >> 2, round >> 4 & 1);
        const int average = round >> 5 & 1;
        const int height = round >> 6 & 1 ? 16 : 8;
        const uint8_t* source = space.reference.data() + kCorner;
        uint8_t* target = space.Block();
        if (round >> 7 & 1) {
            kernels.bicubic16[average](target, kStride, source, kStride, height, phase);
            kernels.bicubic8[average](target + 16, kStride, source, kStride, height, phase);
        } else {
            // Blocks side by side, as luma is predicted, and apart.
            const bool besides = (round >> 8 & 1) != 0;
            // The second target touches the first at 8 and leaves a gap of one sample at 9. A
            // source offset of 3 makes the two sources overlap.
            kernels.bilinear8[average]({target, target + (besides ? 8 : 9), kStride},
                                       {source, source + (besides ? 8 : 3), kStride}, height, phase);
            kernels.bilinear4[average]({target + 20, target + 25, kStride}, {source, source + 3, kStride}, 4, phase);
        }
    });
}

TEST(Vc1Kernels, EdgeFiltersAgree) {
    ExpectSameAtBothLevels(2000, [](CpuLevel level, Workspace& space, int round) {
        const auto& kernels = EdgeFilters(level);
        int16_t* values = space.values.data();
        // The values are taken as a square of 16x16: first two blocks side by side, then two of
        // which one lies eight rows below the other.
        kernels.smoothVertical(values, values + 8, 16);
        kernels.smoothHorizontal(values, values + 128, 16);
        uint8_t* block = space.Block();
        const int strength = 1 + round % 31;
        // Strength repeats after 31 rounds and the segment mask after 16, so 496 rounds meet every
        // pair of them, and 2000 do so four times.
        kernels.deblockHorizontal(block, block + 10, kStride, strength, round % 16);
        kernels.deblockVertical(block, block + 8 * kStride, kStride, 4 * kStride, strength, round % 16);
        kernels.deblockVertical(block + 12, block + 22, 2 * kStride, kStride, strength, kAllSegments);
    });
}

}  // namespace
}  // namespace primitives::vc1
