// The example programs, run as a user would run them.
#include <gmock/gmock.h>

#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

ProcessResult RunExample(const std::string& name, const std::string& arguments) {
    return Run(Quote(std::filesystem::canonical("/proc/self/exe").replace_filename(name)) + " " + arguments);
}

Path TitledWave() {
    const Path wave = referee::Fixture("titled.wav", referee::AudioSource(8000, 1) + " -metadata title=Clé𝄞");
    return TempFile("clé𝄞.wav", ReadFile(wave));
}

TEST(Examples, ProbePrintsStreamsAndMetadata) {
    const ProcessResult result = RunExample("probe", Quote(TitledWave()));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_THAT(result.output,
                HasSubstr("container: WAVE\nstream 0: LPCM, 8000 Hz, 1 channel(s), 128 kbit/s, 1.000 s\n"));
    EXPECT_THAT(result.output, HasSubstr("Title: Clé𝄞\n"));
}

TEST(Examples, TranscodeFollowsAPresetAndExplainsAFailure) {
    const Path output = TempPath("out.wav");
    const std::string files = Quote(TitledWave()) + " " + Quote(output);
    EXPECT_EQ(RunExample("transcode", files + " wav.audiocd").exitCode, 0);
    EXPECT_EQ(referee::Probe(output).at(0).at("sample_rate"), "44100");

    const ProcessResult again = RunExample("transcode", files);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.errors, "error: File exists\nhint:  " + output.string() + "\n");
}

TEST(Examples, PushPullEncodesEverythingItGenerates) {
    const Path video = TempPath("out.h264");
    const Path audio = TempPath("out.aac");
    ASSERT_EQ(RunExample("push_pull", Quote(video) + " " + Quote(audio)).exitCode, 0);
    EXPECT_EQ(referee::DecodeVideo(video).size(), 50 * 320 * 240 * 3 / 2);
    EXPECT_GE(referee::DecodeAudio(audio).size(), 2 * 48000);
}

}  // namespace
}  // namespace test
