// Sockets that an application uses again, or gives what the library cannot take: each is refused with its cause, or
// described afresh, never taken for what it was before.
#include <gmock/gmock.h>

#include <filesystem>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

const Error kInvalidParameter = Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER);
const Error kFileExists{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_EXISTS};

// A transport stream of H.264 and AAC.
Path AacTransport() {
    return referee::Fixture(
        "sockets_aac.ts", referee::VideoSource(320, 240, 25) + referee::AudioSource(48000) + " -c:v libx264 -c:a aac");
}

Path Tone() {
    return referee::Fixture("sockets_tone.wav", referee::AudioSource(44100, 2, 0.5));
}

TEST(ApplicationSockets, TwoOutputsOfOneFileNameFailWithFileExistsWhateverTheInputs) {
    const std::pair<const char*, const char*> presets[] = {
        {"ipod.mp4.h264.240p", "mp4.h264.aac"},
        {"mp4.h264.aac", "mp4.h264.aac"},
        {"mp4.h264.aac", "ipod.mp4.h264.240p"},
    };
    for (int spelling = 0; spelling < 3; ++spelling) {
        const auto [first, second] = presets[spelling];
        const Path file = TempPath("same.mp4");
        const Path folder = file.parent_path();
        // The second output names the file as the first does, or by another way to it.
        const Path other[] = {file, folder / "." / file.filename(),
                              folder / ".." / folder.filename() / file.filename()};
        const Socket one = Socket::Preset(first, "unused");
        const Socket two = Socket::Preset(second, "unused");
        MediaSocket_setFile(one.Get(), file.u16string().c_str());
        MediaSocket_setFile(two.Get(), other[spelling].u16string().c_str());

        // One input, whose streams feed the first output only: the second would be left without a chain.
        Job job({Socket::File(AacTransport())}, {one, two});
        ASSERT_FALSE(job.Open()) << other[spelling];
        const Error error = job.LastError();
        EXPECT_EQ(error, kFileExists) << error;
        EXPECT_EQ(error.message, "File exists");
        EXPECT_THAT(error.hint, HasSubstr(file.filename().string()));
        EXPECT_FALSE(std::filesystem::exists(file)) << other[spelling];
    }
}

TEST(ApplicationSockets, AnEmptyFileNameIsRefusedAsSuch) {
    // Of a preset, whose type is known, and of a socket whose type the extension was to give.
    for (const Socket& output : {Socket::Preset("mp3.44100hz.128kbps", "unused"), Socket::Bare().Add(Audio())}) {
        MediaSocket_setFile(output.Get(), u"");
        const Error error = ErrorOf(Socket::File(Tone()), output);
        EXPECT_EQ(error, kInvalidParameter) << error;
        EXPECT_EQ(error.hint, "Output #0 has an empty file name.");
    }
    for (const int32_t type : {KST_STREAM_TYPE_WAVE, KST_STREAM_TYPE_UNKNOWN}) {
        const Socket input = Socket::Bare(type);
        MediaSocket_setFile(input.Get(), u"");
        const Error error = ErrorOf(input, Socket::NewFile("from_nothing.wav").Add(Audio()));
        EXPECT_EQ(error, kInvalidParameter) << error;
        EXPECT_EQ(error.hint, "Input #0 has an empty file name.");
    }
}

}  // namespace
}  // namespace test
