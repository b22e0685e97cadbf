// MPEG-1 and MPEG-2 video through the C interface, judged by ffmpeg.
#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr size_t kFrameSize = 176 * 144 * 3 / 2;

TEST(Mpeg2Decoding, FramesComeOutInOrderAndOnTime) {
    for (const std::string name : {"clip.m2v", "clip.mpg", "clip.vob", "clip.ts"}) {
        const Path clip = referee::Fixture(name, referee::VideoSource(176, 144, 20) + " -bf 2 -q:v 4");
        const auto pictures = PullAll(Socket::File(clip), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        EXPECT_GE(WorstFramePsnr(Join(pictures), referee::DecodeVideo(clip), kFrameSize), 55) << name;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i].startTime - pictures[0].startTime, i / 25.0, 0.001) << name << " " << i;
        }
    }
}

}  // namespace
}  // namespace test
