/*
 * Decodes clips made by the referee and holds the pictures against the referee's own decoding,
 * then moves one of those streams off its byte grid and damages it. Clip provides the fixture,
 * DecodeAtCore runs a decoder over its bytes, and the checks read the samples, times and damage
 * count it returns.
 */
#include "core/h261/h261_video_decoder.h"
#include "support/compare.h"
#include "support/core_video.h"
#include "support/referee.h"

namespace test {
namespace {

using qre::H261VideoDecoder;

Path Clip(int scale, bool filtered) {
    const std::string name = "h261_" + std::to_string(scale) + (filtered ? "_filtered.h261" : ".h261");
    return referee::Fixture(name, referee::VideoSource(176 * scale, 144 * scale, 8, "30000/1001") +
                                      (filtered ? " -b:v 300k -lumi_mask 0.3 -flags +loop" : " -q:v 2"));
}

TEST(H261Decoder, MatchesTheReferee) {
    for (const Path& clip : {Clip(1, false), Clip(1, true), Clip(2, false), Clip(2, true)}) {
        const CoreFrames frames = DecodeAtCore(H261VideoDecoder(), ReadFile(clip));
        EXPECT_EQ(frames.damaged, 0) << clip;
        EXPECT_GE(WorstFramePsnr(frames.samples, referee::DecodeVideo(clip), frames.FrameSize()), 55) << clip;
        EXPECT_NEAR(frames.times.at(7), 7 * 1001 / 30000.0, 1e-9);
    }
}

TEST(H261Decoder, StartsInsideAByteAndConcealsDamage) {
    const Bytes stream = ReadFile(Clip(1, false));
    const CoreFrames sound = DecodeAtCore(H261VideoDecoder(), stream);
    // Three one bits lead the stream, so each byte splits 5 and 3 across two: 0x01 adds nothing to
    // the last byte and puts 0x20 in the next.
    Bytes shifted = {0xE0};
    for (const uint8_t byte : stream) {
        shifted.back() |= byte >> 3;
        shifted.push_back(byte << 5);
    }
    EXPECT_TRUE(SameBytes(DecodeAtCore(H261VideoDecoder(), shifted).samples, sound.samples));

    std::fill_n(shifted.begin() + 50, 30, 0xFF);
    const CoreFrames frames = DecodeAtCore(H261VideoDecoder(), shifted);
    ASSERT_EQ(frames.times, sound.times);
    EXPECT_EQ(frames.damaged, 1);
    // One GOB is 48 luma rows of QCIF; the 96 rows below the first must come out unharmed.
    EXPECT_TRUE(SameBytes(frames[0].subspan(176 * 48, 176 * 96), sound[0].subspan(176 * 48, 176 * 96)));
}

}  // namespace
}  // namespace test
