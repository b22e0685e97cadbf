#include <gtest/gtest.h>

#include <cmath>

#include "core/mpeg4/encoder/rate_control.h"

namespace test {
namespace {

using qre::mpeg4::FrameRateControl;
using qre::mpeg4::VopType;

// The I-VOPs of an intra period, and those that scene cuts bring between them, take many times the bits of a P-VOP;
// the average leaves them out, and the VOPs after them pay for them within a clip of a few seconds.
TEST(FrameRateControl, PaysForItsIntraVopsWithinAShortClip) {
    constexpr double kFrameRate = 30;
    constexpr int kBitRate = 800'000;
    constexpr double kBitsPerFrame = kBitRate / kFrameRate;
    constexpr int kFrames = 300;
    struct Case {
        int intraPeriod;
        int firstCut;  // The cuts' I-VOPs start the intra period again, as the encoder's do.
        int cutEvery;
    };
    constexpr Case kCases[] = {
        {90, kFrames, kFrames}, {30, kFrames, kFrames}, {90, 45, 60}, {90, 20, 37}, {25, 12, 40}};
    for (const auto& [intraPeriod, firstCut, cutEvery] : kCases) {
        qre::MPEG4CoreParams params;
        params.width = 640;
        params.height = 360;
        params.bitRate = kBitRate;
        params.intraPeriod = intraPeriod;
        FrameRateControl control(params, kFrameRate);
        // Bits that fall with the quantiser, at the rate where it is 8; a scheduled I-VOP's are six times a P-VOP's, a
        // cut's ten times, at the quantiser that the shot before has left.
        double total = 0;
        int lastIntra = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            const bool isCut = frame >= firstCut && (frame - firstCut) % cutEvery == 0;
            const bool isScheduled = frame - lastIntra >= intraPeriod || frame == 0;
            const VopType type = isCut || isScheduled ? VopType::I : VopType::P;
            if (type == VopType::I) lastIntra = frame;
            const double times = isScheduled ? 6 : isCut ? 10 : 1;
            const double bits = std::floor(times * kBitsPerFrame * 8 / control.GetQuant(type));
            control.Update(type, static_cast<int64_t>(bits), isCut && !isScheduled);
            total += bits;
        }
        EXPECT_NEAR(total / (kFrames * kBitsPerFrame), 1.0, 0.05)
            << "intra period " << intraPeriod << ", cuts every " << cutEvery << " from " << firstCut;
    }
}

}  // namespace
}  // namespace test
