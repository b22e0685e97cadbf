// The transforms at every processor level against their defining sums, and the windows and PCM conversion.
#include <gtest/gtest.h>

#include <complex>
#include <limits>
#include <random>

#include "primitives/audio/float_pcm.h"
#include "primitives/audio/mdct.h"
#include "primitives/audio/windows.h"

namespace primitives {
namespace {

using std::numbers::pi;

// The generator is shared by all calls, so two calls give different noise, and the values a test
// gets depend on the calls made before it.
std::vector<float> Noise(size_t count, float amplitude = 1) {
    static std::mt19937 generator;
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> values(count);
    for (float& value : values) value = distribution(generator);
    return values;
}

// Rounding errors in a sum of random terms grow about as the root of their number: 2e-6 for size
// 4, 3.2e-5 for 1024.
double Tolerance(int size) {
    return 1e-6 * std::sqrt(size);
}

class AudioKernels : public testing::TestWithParam<CpuLevel> {};
// Where the processor supports no more than Plain, both runs are the same.
INSTANTIATE_TEST_SUITE_P(Levels, AudioKernels, testing::Values(CpuLevel::Plain, SupportedCpuLevel()));

TEST_P(AudioKernels, FourierTransformsMatchTheirSum) {
    for (int size = 4; size <= kMaxFftSize; size *= 2) {
        const std::vector<float> inRe = Noise(size);
        const std::vector<float> inIm = Noise(size);
        // Forward works in place, so the input is kept for the sums.
        std::vector<float> re = inRe;
        std::vector<float> im = inIm;
        Fft(size, GetParam()).Forward(re.data(), im.data());
        // The spectrum of real input mirrors itself, bin size - k being the conjugate of bin k, so
        // size / 2 + 1 bins hold it all: 0 to 4 for size 8.
        std::vector<float> halfRe(size / 2 + 1);
        std::vector<float> halfIm(size / 2 + 1);
        RealFft(size, GetParam()).Forward(inRe.data(), halfRe.data(), halfIm.data());

        for (int k = 0; k < size; ++k) {
            std::complex<double> sum;
            std::complex<double> realSum;
            for (int n = 0; n < size; ++n) {
                // Whole turns are dropped before the angle is formed, which keeps it small and
                // exact: for size 8, n = 5 and k = 3 give 15, which leaves 7 eighths of a turn.
                const auto root = std::polar(1.0, -2 * pi * (n * k % size) / size);
                sum += std::complex<double>(inRe[n], inIm[n]) * root;
                realSum += double{inRe[n]} * root;
            }
            ASSERT_LT(std::abs(sum - std::complex<double>(re[k], im[k])), Tolerance(size)) << size << " " << k;
            if (k > size / 2) continue;
            ASSERT_LT(std::abs(realSum - std::complex<double>(halfRe[k], halfIm[k])), Tolerance(size)) << size;
        }
    }
}

TEST_P(AudioKernels, Dct4MatchesItsSumInEveryBlock) {
    // An odd number, so a kernel that takes several blocks at a time has some left over.
    constexpr int kBlocks = 11;
    for (int size = 8; size <= 256; size *= 2) {
        const std::vector<float> in = Noise(kBlocks * size);
        std::vector<float> out = in;
        // Input and output are the same array, so the transform must also cope with overwriting
        // what it reads.
        Dct4(size, 0.5, GetParam()).Transform(out.data(), out.data(), kBlocks);
        for (int i = 0; i < kBlocks * size; ++i) {
            const int k = i % size;
            double sum = 0;
            for (int n = 0; n < size; ++n) sum += in[i - k + n] * std::cos(pi * (n + 0.5) * (k + 0.5) / size);
            ASSERT_NEAR(out[i], 0.5 * sum, Tolerance(size)) << size << " " << i;
        }
    }
}

TEST_P(AudioKernels, MdctMatchesItsSumBothWays) {
    for (const int lines : {32, 128, 1024}) {
        const Mdct mdct(lines, 1, GetParam());
        const std::vector<float> in = Noise(2 * lines);
        std::vector<float> forward(lines);
        std::vector<float> inverse(2 * lines);
        // Forward takes 2 * lines samples to lines coefficients and Inverse goes the other way, so
        // Inverse uses only the first half of the noise.
        mdct.Forward(in.data(), forward.data());
        mdct.Inverse(in.data(), inverse.data());

        std::vector<double> forwardSums(lines);
        for (int n = 0; n < 2 * lines; ++n) {
            double sum = 0;
            for (int k = 0; k < lines; ++k) {
                // Both directions share this cosine, with n for the sample and k for the
                // coefficient; one pass over the pairs therefore builds both sums. The forward
                // ones are complete only after the last n.
                const double cosine = std::cos(pi * (n + 0.5 + lines / 2.0) * (k + 0.5) / lines);
                sum += in[k] * cosine;
                forwardSums[k] += in[n] * cosine;
            }
            ASSERT_NEAR(inverse[n], sum, Tolerance(lines)) << lines << " " << n;
        }
        for (int k = 0; k < lines; ++k) ASSERT_NEAR(forward[k], forwardSums[k], Tolerance(lines)) << lines << " " << k;
    }
}

TEST_P(AudioKernels, InterleavingRoundsToEvenAndSaturates) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Values are already in 16-bit units. The ties 0.5, 1.5 and -2.5 go to the even neighbours 0,
    // 2 and -2, and 32767.6 must stop at 32767 and not wrap. NaN becomes the lowest value.
    const std::vector<float> plane = {0.5F,  1.5F,       -2.5F,         32767.6F, -4e4F,
                                      1e20F, -kInfinity, std::nanf(""), 7.4F,     1e10F};
    const std::vector<int16_t> rounded = {0, 2, -2, 32767, -32768, 32767, -32768, -32768, 7, 32767};
    const std::vector<float> ones(plane.size(), 1);
    const float* planes[] = {plane.data(), ones.data(), ones.data()};

    for (int channels = 1; channels <= 3; ++channels) {
        // The other channels hold ones, so only channel 0 is filled in: with 3 channels, plane[2]
        // lands at index 6 as -2.
        std::vector<int16_t> expected(rounded.size() * channels, 1);
        for (size_t i = 0; i < rounded.size(); ++i) expected[i * channels] = rounded[i];
        std::vector<int16_t> out(expected.size());
        FloatPcm(GetParam()).interleave16(planes, channels, std::ssize(plane), reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_EQ(out, expected);
    }
}

TEST(Windows, HalvesArePowerComplementary) {
    for (const auto& window : {SineWindow(256), KaiserBesselDerivedWindow(256, 6)}) {
        // The squares of two entries half a window apart add up to 1, which overlapped blocks need
        // to come back at their original level.
        for (int n = 0; n < 128; ++n) ASSERT_NEAR(std::hypot(window[n], window[n + 128]), 1, 1e-6);
    }
    // The first entry of ATSC A/52, Table 7.33.
    EXPECT_NEAR(KaiserBesselDerivedWindow(512, 5)[0], 0.00014, 5e-6);
}

}  // namespace
}  // namespace primitives
