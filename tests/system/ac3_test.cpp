// AC-3 through the C interface, judged by ffmpeg.
#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

TEST(Ac3System, WritesTheDownmixOfSixChannelsToWav) {
    const Path file = referee::Fixture("surround.ac3", referee::AudioSource(48000, 6) + " -b:a 640k");
    const Path wav =
        Convert(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM).Channels(2)));
    const auto expected = referee::DecodeAudio(
        file, "-af 'pan=stereo|c0=0.2917*c0+0.2063*c2-0.2063*c4-0.2063*c5|c1=0.2917*c1+0.2063*c2+0.2063*c4+0.2063*c5'");
    const auto pcm = referee::DecodeAudio(wav);
    EXPECT_EQ(pcm.size(), expected.size());
    EXPECT_GT(Snr(pcm, expected), 30);
}

}  // namespace
}  // namespace test
