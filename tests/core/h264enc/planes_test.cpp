#include "core/h264enc/picture/planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qre::h264::enc {
namespace {

// H.264 8.4.2.2.1 on a picture whose samples repeat beyond its edges. `Half` counts half samples: G at even (x, y), b
// at odd x, h at odd y, j at both odd.
class StandardLuma {
public:
    StandardLuma(std::vector<int> samples, int width, int height, int maxSample)
        : samples_(std::move(samples)), width_(width), height_(height), maxSample_(maxSample) {}

    // Table 8-12, at `x`, `y` in quarter samples: an average of the two nearest half samples, or on the diagonals of b
    // or s with h or m.
    int Quarter(int x, int y) const {
        const int halfX = 2 * (x >> 2);
        const int halfY = 2 * (y >> 2);
        const int fractionX = x & 3;
        const int fractionY = y & 3;
        if (fractionX % 2 == 0 && fractionY % 2 == 0) return Half(halfX + fractionX / 2, halfY + fractionY / 2);
        if (fractionX % 2 != 0 && fractionY % 2 != 0) {
            return Average(Half(halfX + 1, halfY + 2 * (fractionY / 2)), Half(halfX + 2 * (fractionX / 2), halfY + 1));
        }
        if (fractionX % 2 != 0) {
            const int row = halfY + fractionY / 2;
            return Average(Half(halfX + fractionX / 2, row), Half(halfX + fractionX / 2 + 1, row));
        }
        const int column = halfX + fractionX / 2;
        return Average(Half(column, halfY + fractionY / 2), Half(column, halfY + fractionY / 2 + 1));
    }

private:
    static int Average(int a, int b) { return (a + b + 1) >> 1; }

    template <class Value>
    static int SixTaps(Value at) {
        return at(-2) - 5 * at(-1) + 20 * at(0) + 20 * at(1) - 5 * at(2) + at(3);
    }

    int At(int x, int y) const {
        return samples_[std::clamp(y, 0, height_ - 1) * width_ + std::clamp(x, 0, width_ - 1)];
    }

    int Clip(int value) const { return std::clamp(value, 0, maxSample_); }

    int Half(int x, int y) const {
        const int wholeX = x >> 1;
        const int wholeY = y >> 1;
        const auto b1 = [&](int row) { return SixTaps([&](int i) { return At(wholeX + i, row); }); };
        const auto h1 = [&](int column) { return SixTaps([&](int i) { return At(column, wholeY + i); }); };
        switch ((x & 1) + 2 * (y & 1)) {
            case 0: return At(wholeX, wholeY);
            case 1: return Clip((b1(wholeY) + 16) >> 5);
            case 2: return Clip((h1(wholeX) + 16) >> 5);
            default: return Clip((SixTaps([&](int i) { return h1(wholeX + i); }) + 512) >> 10);
        }
    }

    std::vector<int> samples_;
    int width_;
    int height_;
    int maxSample_;
};

// Every quarter sample of every block that may be predicted from, borders included.
template <class Sample>
void ExpectStandardQuarterSamples(int bitDepth, int round) {
    constexpr int kWidth = 48;
    constexpr int kHeight = 32;
    const PictureFormat format = {kWidth, kHeight, 1, bitDepth, bitDepth};
    ReferencePlanes<Sample> planes(format);
    const PictureView<Sample>& view = planes.View();
    std::mt19937 random(round);
    std::vector<int> samples(kWidth * kHeight);
    const int maxSample = (1 << bitDepth) - 1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Noise, or only the extremes, which drive the filters to their limits.
            const int noise = static_cast<int>(random() % (maxSample + 1));
            samples[y * kWidth + x] = round % 2 == 0 ? noise : maxSample * (noise & 1);
            view.luma[y * view.stride + x] = static_cast<Sample>(samples[y * kWidth + x]);
        }
    }
    planes.InterpolateFrameHP(1);
    const StandardLuma standard(samples, kWidth, kHeight, maxSample);

    using Planes = ReferencePlanes<Sample>;
    constexpr int kBlock = 16;
    for (int y = -4 * Planes::kReachBefore; y < 4 * (kHeight + Planes::kReachAfter + kBlock); ++y) {
        for (int x = -4 * Planes::kReachBefore; x < 4 * (kWidth + Planes::kReachAfter + kBlock); ++x) {
            const auto [first, second] = planes.QuarterSampleOffsets(x, y);
            const int made = (view.luma[first] + view.luma[second] + 1) >> 1;
            ASSERT_EQ(made, standard.Quarter(x, y)) << "at " << x / 4.0 << ", " << y / 4.0;
        }
    }
}

TEST(H264ReferencePlanes, HoldTheStandardsQuarterSamplesUpToTheirReach) {
    for (int round = 0; round < 4; ++round) {
        ExpectStandardQuarterSamples<uint8_t>(8, round);
        ExpectStandardQuarterSamples<uint16_t>(10, round);
    }
}

}  // namespace
}  // namespace qre::h264::enc
