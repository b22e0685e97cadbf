// H.264 decoding through the C interface.
#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

Path Encode(std::string_view name, const std::string& options) {
    return referee::Fixture(name, referee::VideoSource(176, 144, 30, "30000/1001") + " -c:v libx264 " + options);
}

TEST(H264Decoding, PyramidsWithSlicesAndDelimitersComeOutInOrderAndOnTime) {
    for (const std::string name : {"pyramid.h264", "pyramid.mp4", "pyramid.ts"}) {
        const Path clip = Encode(name, "-x264-params slices=4:aud=1:bframes=3:b-adapt=0:b-pyramid=normal:keyint=20");
        const auto pictures = PullAll(Socket::File(clip), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        EXPECT_TRUE(SameBytes(Join(pictures), referee::DecodeVideo(clip))) << name;

        // A byte stream has only a frame rate. Containers are compared from their first picture on.
        const auto frames = referee::Probe(clip, "-show_frames");
        const auto timeOf = [&](size_t index) {
            return name.ends_with("h264") ? index * 1001 / 30000.0 : std::stod(frames.at(index).at("pts_time"));
        };
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i].startTime - pictures[0].startTime, timeOf(i) - timeOf(0), 0.001)
                << name << " " << i;
        }
    }
}

TEST(H264Decoding, OtherSampleFormatsAreDeliveredAsEightBit420) {
    for (const std::string format : {"yuv420p10le", "yuv422p", "yuv422p10le"}) {
        const Path clip = Encode("format.mp4", "-pix_fmt " + format);
        EXPECT_GT(Psnr(DecodeVideo(clip), referee::DecodeVideo(clip, "-pix_fmt yuv420p")), 38) << format;
    }
    const Path grey = Encode("grey.mp4", "-pix_fmt gray");
    EXPECT_TRUE(SameBytes(DecodeVideo(grey), referee::DecodeVideo(grey)));
}

TEST(H264Decoding, FullChromaIsRefused) {
    const Socket output = Socket::NewFile("out.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
    EXPECT_EQ(ErrorOf(Socket::File(Encode("444.mp4", "-pix_fmt yuv444p")), output),
              Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
}

TEST(H264Decoding, AnOverrideOfZeroGivesEachPictureAsSoonAsItIsPushed) {
    const Path clip = Encode("prompt.h264", "-profile:v baseline -x264-params ref=1");
    const Bytes stream = ReadFile(clip);
    const Pin input = Yuv(176, 144).Set(StreamInfo_setStreamType, KST_STREAM_TYPE_H264);
    const Pin output = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Param("DECODER_H264_MAX_DEC_FRAME_BUFFERING", 0);
    Job job(Socket::Bare().Add(input), Socket::Bare().Add(output));
    ASSERT_TRUE(job.Open());
    for (const referee::Record& packet : referee::Probe(clip, "-show_packets")) {
        const auto first = stream.begin() + std::stoi(packet.at("pos"));
        EXPECT_EQ(job.Push({{Bytes(first, first + std::stoi(packet.at("size")))}}, 0, false).size(), 1u);
    }
}

}  // namespace
}  // namespace test
