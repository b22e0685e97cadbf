// Each failure names its own cause and the component that found it, not a symptom further down the job.
#include <bit>
#include <cerrno>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

const Error kInvalidStream = Error::Codec(KST_CODEC_ERROR_INVALID_STREAM);

/// What `MediaInfo` reports when it cannot describe `socket`'s input.
Error ProbeError(const Socket& socket) {
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    EXPECT_TRUE(MediaSocket_setFile(input, MediaSocket_file(socket.Get())));
    EXPECT_TRUE(MediaSocket_setStreamType(input, MediaSocket_streamType(socket.Get())));
    if (MediaInfo_open(info.get())) return {};
    return Error::Of(MediaInfo_error(info.get()));
}

TEST(ErrorCauses, AnEmptyInputIsAnInvalidStreamOfItsDemultiplexer) {
    const struct {
        const char* name;
        int32_t type;  // Beside the name's extension, for the types that have none.
    } cases[] = {
        {"empty.h264"},
        {"empty.m2v"},
        {"empty.aac"},
        {"empty.ac3"},
        {"empty.dts"},
        {"empty.mp3"},
        {"empty.ts"},
        {"empty.mpg"},
        {"empty.avi"},
        {"empty.wav"},
        {"empty.mp4"},
        {"empty.m4a"},
        {"empty.ogg"},
        {"empty.webm"},
        {"empty.wmv"},
        {"empty.vc1", KST_STREAM_TYPE_VC1},
        {"empty.m4v", KST_STREAM_TYPE_MPEG4_VIDEO},
        {"empty.263", KST_STREAM_TYPE_H263},
        {"empty.261", KST_STREAM_TYPE_H261},
        {"empty.ps", KST_STREAM_TYPE_MPEG_PS},
        {"empty.pes", KST_STREAM_TYPE_MPEG_PES},
    };
    for (const auto& c : cases) {
        Socket input = Socket::File(TempFile(c.name, {}));
        if (c.type != 0) input.Type(c.type);
        const Error probed = ProbeError(input);
        EXPECT_EQ(probed, kInvalidStream) << c.name;
        EXPECT_EQ(probed.hint, "The input is empty.") << c.name;
        EXPECT_NE(probed.block, "") << c.name;

        const Error job = ErrorOf(input, Socket::NewFile("out.wav").Add(Audio()));
        EXPECT_EQ(job, kInvalidStream) << c.name;
        EXPECT_EQ(job.hint, "The input is empty.") << c.name;
    }
}

TEST(ErrorCauses, AFolderIsNotAFile) {
    const Path folder = TempPath("folder.mp4");
    std::filesystem::create_directory(folder);
    const Error expected{KST_FACILITY_C_RUNTIME, EISDIR};

    const Error probed = ProbeError(Socket::File(folder));
    EXPECT_EQ(probed, expected);
    EXPECT_EQ(probed.message, "Is a directory");
    EXPECT_NE(probed.hint.find("folder.mp4"), std::string::npos);

    EXPECT_EQ(ErrorOf(Socket::File(folder), Socket::NewFile("out.wav").Add(Audio())), expected);
    const Path outputFolder = TempPath("folder.wav");
    std::filesystem::create_directory(outputFolder);
    const Path tone = referee::Fixture("tone.wav", "-f lavfi -i sine=d=0.1");
    EXPECT_EQ(ErrorOf(Socket::File(tone), Socket::File(outputFolder).Add(Audio())), expected);
}

}  // namespace
}  // namespace test
