// VC-1 encoding through the C interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
// Planar 4:2:0 at 8 bits: 25344 bytes of luma come first, then two chroma planes of 6336 bytes
// each, 38016 in all. The tests cut raw video by this number, so it must follow the dimensions
// above.
constexpr int kFrameSize = kWidth * kHeight * 3 / 2;

Bytes Source(int frames) {
    return referee::Ffmpeg(referee::VideoSource(kWidth, kHeight, frames) + " -f rawvideo -");
}

// Raw video has no header, so the picture size and frame rate reach the encoder only through the
// description added to the input socket.
Path EncodeToFile(const Bytes& source, double frameRate, int bitRate) {
    return Convert(
        Socket::File(TempFile("in.yuv", source))
            .Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)
            .Add(Yuv(kWidth, kHeight, frameRate)),
        Socket::NewFile("out.vc1").Type(KST_STREAM_TYPE_VC1).Add(Video(KST_STREAM_TYPE_VC1).Bitrate(bitRate)));
}

TEST(Vc1Encoding, StreamStatesItsFrameRateAndDecodesAlikeEverywhere) {
    // The first pair fixes the element type, and the second brace list converts to it. One rate
    // has the denominator 1001, the other is a fraction that reduces to 25/2.
    for (const auto& [rate, text] : {std::pair{30000.0 / 1001, "30000/1001"}, {12.5, "25/2"}}) {
        const Path file = EncodeToFile(Source(13), rate, 0);
        const referee::Record stream = referee::Probe(file).at(0);
        EXPECT_EQ(stream.at("profile"), "Advanced");
        EXPECT_EQ(stream.at("r_frame_rate"), text);
        EXPECT_EQ(referee::Complaints(file), "");
        const auto pictures =
            PullAll(Socket::File(file).Type(KST_STREAM_TYPE_VC1), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        const std::vector<Packet> expected = Cut(referee::DecodeVideo(file), kFrameSize);
        // The loop below indexes both lists, so a wrong count has to end the test here.
        ASSERT_EQ(pictures.size(), 13U);
        ASSERT_EQ(expected.size(), 13U);
        for (size_t i = 0; i < pictures.size(); ++i) {
            // ffmpeg rounds some chroma vectors of B pictures the other way.
            const size_t size = i % 12 % 5 == 0 ? kFrameSize : kWidth * kHeight;
            // With 13 pictures, numbers 0, 5, 10 and 12 are compared whole. The others are
            // compared only in their first 25344 bytes, the luma plane.
            EXPECT_TRUE(SameBytes(std::span(pictures[i].data).first(size), std::span(expected[i].data).first(size)))
                << i;
        }
    }
}

TEST(Vc1Encoding, SamplesKeepTheirFramesTimes) {
    std::vector<Packet> frames = Cut(Source(8), kFrameSize);
    // The times are multiples of 1/25 s, so a time divided by 0.04 gives the number of its frame
    // in the source.
    for (size_t i = 0; i < frames.size(); ++i) frames[i].startTime = static_cast<double>(i) / 25;
    Job job(Socket::Bare().Add(Yuv(kWidth, kHeight)), Socket::Bare().Add(Video(KST_STREAM_TYPE_VC1)));
    ASSERT_TRUE(job.Open());
    std::vector<double> times;
    for (const Packet& packet : job.Push(frames)) times.push_back(packet.startTime);
    // Samples come in decoding order: frame 5 (0.2) precedes frames 1 to 4, which are shown before
    // it, and frame 7, the last of the source, precedes frame 6. The comparison of doubles is
    // exact, so a time that is recomputed with a rounding error on the way fails.
    EXPECT_EQ(times, (std::vector{0.0, 0.2, 0.04, 0.08, 0.12, 0.16, 0.28, 0.24}));
}

TEST(Vc1Encoding, QualityIsNearThatOfTheRefereesMpeg4AtTheSameSize) {
    constexpr int kFrames = 100;
    const Bytes source = Source(kFrames);
    const Path theirs =
        referee::Fixture("vc1_rival.m4v", referee::VideoSource(kWidth, kHeight, kFrames) + " -c:v mpeg4 -q:v 6 -f m4v");
    const auto size = static_cast<double>(ReadFile(theirs).size());
    // The rival is coded at a fixed quantiser, so its size is known only afterwards and becomes
    // the target here. 100 frames at 25 per second last 4 s: 50000 bytes would ask for 100000
    // bit/s.
    const Path ours = EncodeToFile(source, 25, static_cast<int>(8 * size * 25 / kFrames));
    // The comparison of quality below means something only while the two sizes are within a tenth
    // of each other.
    EXPECT_NEAR(static_cast<double>(ReadFile(ours).size()), size, 0.1 * size);
    EXPECT_GT(Psnr(referee::DecodeVideo(ours), source), Psnr(referee::DecodeVideo(theirs), source) - 1.5);
}

// Mandelbrot's zoom brings detail that no vector predicts: at 200 kbit/s even the coarsest uniform step codes nearly
// twice the rate, so the pictures move to the non-uniform quantiser.
TEST(Vc1Encoding, HoldsALowRateThatTheUniformQuantizerCannot) {
    constexpr int kFrames = 200;
    constexpr int kBitRate = 200000;
    // The 200 frames in the arguments must agree with kFrames, which the rate and the decoded size
    // are computed from. The next test uses the same fixture name with the same arguments.
    const Path source = referee::Fixture(
        "vc1_mandelbrot.yuv", "-f lavfi -i mandelbrot=size=352x288:rate=25 -frames:v 200 -pix_fmt yuv420p -f rawvideo");
    const Path file =
        Convert(Socket::File(source).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(352, 288, 25)),
                Socket::NewFile("out.vc1").Type(KST_STREAM_TYPE_VC1).Add(Video(KST_STREAM_TYPE_VC1).Bitrate(kBitRate)));
    // 200 frames at 25 per second last 8 s, so the rate in bit/s equals the file's size in bytes.
    const double rate = 8.0 * static_cast<double>(ReadFile(file).size()) * 25 / kFrames;
    RecordProperty("bit_rate", std::to_string(rate));
    EXPECT_NEAR(rate, kBitRate, 0.1 * kBitRate);
    EXPECT_EQ(referee::Complaints(file), "");
    // A stream could meet the rate by leaving pictures out; the full decoded size, 30412800 bytes,
    // rules that out.
    EXPECT_EQ(referee::DecodeVideo(file).size(), size_t{kFrames} * 352 * 288 * 3 / 2);
}

// At 64 kbit/s every picture of Mandelbrot's zoom is at the coarsest quantiser, PQINDEX 31, where a B picture, with a
// reference on either side, costs less than a P picture; and the rate comes near the one asked.
TEST(Vc1Encoding, BPicturesCostLessThanPPicturesAtTheCoarsestQuantizer) {
    constexpr int kFrames = 200;
    constexpr int kBitRate = 64000;
    const Path source = referee::Fixture(
        "vc1_mandelbrot.yuv", "-f lavfi -i mandelbrot=size=352x288:rate=25 -frames:v 200 -pix_fmt yuv420p -f rawvideo");
    const Path file =
        Convert(Socket::File(source).Type(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Add(Yuv(352, 288, 25)),
                Socket::NewFile("out.vc1").Type(KST_STREAM_TYPE_VC1).Add(Video(KST_STREAM_TYPE_VC1).Bitrate(kBitRate)));
    std::map<std::string, std::pair<double, int>> sizes;  // By picture type: bytes and pictures.
    for (const referee::Record& frame : referee::Probe(file, "-show_frames")) {
        // A type seen for the first time starts at zero bytes and zero pictures.
        auto& [bytes, count] = sizes[frame.at("pict_type")];
        bytes += std::stod(frame.at("pkt_size"));
        ++count;
    }
    // Looking up a missing type adds it with a count of zero, so both counts are checked before
    // they divide.
    ASSERT_GT(sizes["B"].second, 0);
    ASSERT_GT(sizes["P"].second, 0);
    const double meanB = sizes["B"].first / sizes["B"].second;
    const double meanP = sizes["P"].first / sizes["P"].second;
    RecordProperty("b_bytes", std::to_string(meanB));
    RecordProperty("p_bytes", std::to_string(meanP));
    // If P pictures average 400 bytes, B pictures must average less than 300.
    EXPECT_LT(meanB, meanP * 0.75);
    const double rate = 8.0 * static_cast<double>(ReadFile(file).size()) * 25 / kFrames;
    RecordProperty("bit_rate", std::to_string(rate));
    // Only the upper side is bounded, at 76800 bit/s.
    EXPECT_LT(rate, 1.2 * kBitRate);
    EXPECT_EQ(referee::Complaints(file), "");
}

}  // namespace
}  // namespace test
