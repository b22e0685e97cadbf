// The example programs, run as a user would run them.
#include <gmock/gmock.h>

#include <sstream>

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

// A folder that holds in.ts, a short H.264 and AAC transport stream, the input of the programs of the documentation.
Path FolderWithClip(std::string_view name) {
    const Path folder = TempPath(name);
    std::filesystem::create_directories(folder);
    const Path clip =
        referee::Fixture("minimal_in.ts", referee::VideoSource(320, 240, 25) + referee::AudioSource(48000) +
                                              " -c:v libx264 -c:a aac -f mpegts");
    std::filesystem::copy_file(clip, folder / "in.ts");
    return folder;
}

ProcessResult RunExampleIn(const Path& folder, const std::string& name) {
    const Path program = std::filesystem::canonical("/proc/self/exe").replace_filename(name);
    return test::Run("cd " + Quote(folder) + " && " + Quote(program));
}

TEST(Examples, MinimalConvertsInTsToOutMp4) {
    const Path folder = FolderWithClip("minimal");
    ASSERT_EQ(RunExampleIn(folder, "minimal").exitCode, 0);
    const std::vector<referee::Record> streams = referee::Probe(folder / "out.mp4");
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[0].at("codec_name"), "h264");
    EXPECT_EQ(streams[0].at("width") + "x" + streams[0].at("height"), "1280x720");
    EXPECT_EQ(streams[1].at("codec_name"), "aac");
    EXPECT_EQ(referee::Complaints(folder / "out.mp4"), "");
}

// A FIFO cannot seek: the job reads it once, probing from the bytes that it keeps, as it does an application's
// stream, and makes what it makes of the file.
TEST(Examples, MinimalReadsInTsFromAFifo) {
    const Path fromFile = FolderWithClip("minimal_file");
    ASSERT_EQ(RunExampleIn(fromFile, "minimal").exitCode, 0);
    const Path folder = FolderWithClip("minimal_fifo");
    std::filesystem::rename(folder / "in.ts", folder / "clip.ts");
    ASSERT_EQ(test::Run("mkfifo " + Quote(folder / "in.ts")).exitCode, 0);
    // Both sides give up in time, so that a job that opens the FIFO again fails here rather than hangs.
    const Path program = std::filesystem::canonical("/proc/self/exe").replace_filename("minimal");
    const ProcessResult result =
        test::Run("cd " + Quote(folder) + " && (timeout 60 cat clip.ts > in.ts &) && timeout 60 " + Quote(program));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(referee::Probe(folder / "out.mp4").size(), 2U);
    EXPECT_TRUE(referee::DecodeVideo(folder / "out.mp4") == referee::DecodeVideo(fromFile / "out.mp4"));
    EXPECT_TRUE(referee::DecodeAudio(folder / "out.mp4") == referee::DecodeAudio(fromFile / "out.mp4"));
}

TEST(Examples, CustomPinsFollowTheirDescriptionsAndParameters) {
    const Path folder = FolderWithClip("custom_pins");
    ASSERT_EQ(RunExampleIn(folder, "custom_pins").exitCode, 0);
    const Path output = folder / "small.mp4";
    const std::vector<referee::Record> streams = referee::Probe(output);
    ASSERT_EQ(streams.size(), 2U);
    EXPECT_EQ(streams[0].at("profile"), "High");
    EXPECT_EQ(streams[0].at("width") + "x" + streams[0].at("height"), "640x360");
    EXPECT_EQ(streams[0].at("has_b_frames"), "1");
    EXPECT_EQ(streams[1].at("channels"), "1");
    EXPECT_EQ(referee::Complaints(output), "");
    // Fast start: the movie box follows the file type box.
    const Bytes bytes = ReadFile(output);
    ASSERT_GE(bytes.size(), 32U);
    EXPECT_EQ(std::string(bytes.begin() + 28, bytes.begin() + 32), "moov");

    // A second run finds its output there and says so.
    const ProcessResult again = RunExampleIn(folder, "custom_pins");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.errors, HasSubstr("File exists"));
}

TEST(Examples, AppStreamsReadFromMemoryAndWriteThroughCallbacks) {
    const Path folder = FolderWithClip("app_streams");
    ASSERT_EQ(RunExampleIn(folder, "app_streams").exitCode, 0);
    const Path output = folder / "sound.mp3";
    const std::vector<referee::Record> streams = referee::Probe(output);
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_EQ(streams[0].at("codec_name"), "mp3");
    EXPECT_EQ(streams[0].at("sample_rate"), "44100");
    EXPECT_NEAR(std::stod(streams[0].at("duration")), 1.0, 0.15);
    EXPECT_EQ(referee::Complaints(output), "");
}

// A program shown in the documentation is a file of examples/, named in a comment on the line above its block; the
// block must be that file as it stands, so that what a reader copies is what the tests build and run.
TEST(Examples, DocumentationShowsThemAsTheyAre) {
    std::vector<Path> pages = {SourceDir() / "README.md", SourceDir() / "CONTRIBUTING.md"};
    for (const auto& entry : std::filesystem::directory_iterator(SourceDir() / "docs")) {
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    }
    int shown = 0;
    for (const Path& page : pages) {
        const Bytes bytes = ReadFile(page);
        std::istringstream text(std::string(bytes.begin(), bytes.end()));
        std::string line;
        std::string previous;
        while (std::getline(text, line)) {
            if (line != "```c") {
                previous = line;
                continue;
            }
            std::string block;
            while (std::getline(text, line) && line != "```") block += line + "\n";
            const std::string marker = "<!-- examples/";
            if (!previous.starts_with(marker)) {
                EXPECT_THAT(block, testing::Not(HasSubstr("int main("))) << page << " shows a program from no file";
                continue;
            }
            const std::string name = previous.substr(marker.size(), previous.find(" -->") - marker.size());
            const Bytes file = ReadFile(SourceDir() / "examples" / name);
            EXPECT_EQ(block, std::string(file.begin(), file.end())) << page << " shows examples/" << name;
            ++shown;
        }
    }
    EXPECT_GE(shown, 1);
}

}  // namespace
}  // namespace test
