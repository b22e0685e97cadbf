// What a file's name tells the library, and what it says when the name tells it nothing.
#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// Equality with this value leaves the hint out of account: the tests below compare errors whose
// hints name a file, and then search each hint on its own.
const Error kUnsupported = Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);

TEST(FileNames, A3gpFileOpensByItsName) {
    for (const char* name : {"clip.3gp", "clip.3g2"}) {
        // Both names get the same 3GP container, forced by -f, so only the extension differs
        // between the two rounds.
        const Path file = referee::Fixture(name, referee::VideoSource(176, 144, 5) + " -c:v h263 -f 3gp");
        const Bytes expected = referee::DecodeVideo(file);
        // The size is one 8-bit 4:2:0 frame, 176 * 144 * 3 / 2 = 38016 bytes. Judging the worst
        // frame keeps a single bad one from hiding in an average.
        EXPECT_GE(WorstFramePsnr(DecodeVideo(file), expected, 176 * 144 * 3 / 2), 55) << name;
    }
}

TEST(FileNames, ALayer1FileOpensByItsName) {
    SKIP_WITHOUT_CORPUS_FILES("mpegaudio/l1-fl1.mp1", "mpegaudio/l1-fl1.ref.pcm");
    const auto decoded = DecodeAudio(corpus::File("mpegaudio/l1-fl1.mp1"));
    const auto reference = AsSamples<int16_t>(ReadFile(corpus::File("mpegaudio/l1-fl1.ref.pcm")));
    // The lower bound keeps an empty or short decode from passing; the upper one must hold before
    // first() below, which may not take more samples than the reference has.
    ASSERT_GE(decoded.size(), 36864u);
    ASSERT_LE(decoded.size(), reference.size());
    EXPECT_LE(MaxDifference(decoded, std::span(reference).first(decoded.size())), 1);
}

// The hint names the file and the side on which it failed, and lists the extensions that would do.
TEST(FileNames, AnExtensionThatNamesNoContainerIsSaidToDoSo) {
    const Path source = referee::Fixture("names.mp4", referee::VideoSource() + " -c:v libx264");
    const Path named = TempPath("clip.mkv");
    // The bytes remain a valid MP4, so the name alone is at odds with the content.
    std::filesystem::copy_file(source, named);

    const Error input = ErrorOf(Socket::File(named), Socket::NewFile("out.mp4").Add(Video()));
    EXPECT_EQ(input, kUnsupported);
    EXPECT_NE(input.hint.find(named.string()), std::string::npos) << input.hint;
    EXPECT_NE(input.hint.find("no container that is read"), std::string::npos) << input.hint;
    EXPECT_NE(input.hint.find(" .mp4 "), std::string::npos) << input.hint;
    // The space after the extension matters: the hint also holds the file's path, which itself
    // ends in .mkv.
    EXPECT_EQ(input.hint.find(".mkv "), std::string::npos) << input.hint;

    // An input given its pins is not probed, and fails alike.
    const Error pinned =
        ErrorOf(Socket::File(named).Add(Video(KST_STREAM_TYPE_H264)), Socket::NewFile("o.mp4").Add(Video()));
    EXPECT_EQ(pinned, kUnsupported);
    EXPECT_NE(pinned.hint.find(named.string()), std::string::npos) << pinned.hint;

    // A real container's extension, a made-up one and none at all must fail alike.
    for (const char* name : {"out.flv", "out.xyz", "out"}) {
        const Socket output = Socket::NewFile(name).Add(Video());
        const Error error = ErrorOf(Socket::File(source), output);
        EXPECT_EQ(error, kUnsupported) << name;
        EXPECT_NE(error.hint.find(output.FilePath().string()), std::string::npos) << error.hint;
        EXPECT_NE(error.hint.find("no container that is written"), std::string::npos) << error.hint;
        EXPECT_NE(error.hint.find(" .ts "), std::string::npos) << error.hint;
        // The refused job must not leave an empty output behind.
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << name;
    }
}

}  // namespace
}  // namespace test
