// MPEG-1 and MPEG-2 video through the C interface, judged by ffmpeg.
#include <kestrune/components.h>

#include <sstream>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/damage.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr size_t kFrameSize = 176 * 144 * 3 / 2;

TEST(Mpeg2Decoding, FramesComeOutInOrderAndOnTime) {
    // An ".m1v" file is MPEG-1 video.
    for (const std::string name : {"clip.m1v", "clip.m2v", "clip.mpg", "clip.vob", "clip.ts"}) {
        const Path clip = referee::Fixture(name, referee::VideoSource(176, 144, 20) + " -bf 2 -q:v 4");
        const auto pictures = PullAll(Socket::File(clip), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        EXPECT_GE(WorstFramePsnr(Join(pictures), referee::DecodeVideo(clip), kFrameSize), 55) << name;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i].startTime - pictures[0].startTime, i / 25.0, 0.001) << name << " " << i;
        }
    }
}

// Damage to the start code of a picture coding extension makes of it a second picture header before the slices: the
// picture is read past it, as ffmpeg reads it, in each container. The extensions of an I picture and of the P picture
// after it, whose f_codes then read as a picture of another type.
TEST(Mpeg2Decoding, ReadsAPicturePastASecondHeaderBeforeItsSlices) {
    constexpr uint8_t kPictureStart[] = {0, 0, 1, 0};
    constexpr uint8_t kPictureCodingExtension = 8;
    for (const std::string name : {"clip.m2v", "clip.vob", "clip.ts"}) {
        const Path clip = referee::Fixture(name, referee::VideoSource(176, 144, 20) + " -bf 2 -q:v 4");
        const Bytes bytes = ReadFile(clip);
        const Decoded intact = RefereeDecoded(clip);
        const Bytes intactDecode = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
        auto picture = bytes.begin();
        for (int nth = 0; nth < 2; ++nth) {
            picture = std::ranges::search(picture + 1, bytes.end(), std::begin(kPictureStart), std::end(kPictureStart))
                          .begin();
            ASSERT_LT(picture + 12, bytes.end()) << name;
            const auto extension =
                std::ranges::search(picture + 4, bytes.end(), kPictureStart, kPictureStart + 3).begin();
            ASSERT_LT(extension + 4, bytes.end()) << name;
            ASSERT_EQ(extension[3], 0xB5) << name;
            ASSERT_EQ(extension[4] >> 4, kPictureCodingExtension) << name;
            const Bytes damaged = Damage(bytes, extension - bytes.begin() + 3, Bytes{0});
            const Path file = TempFile("damaged-" + name, damaged);
            EXPECT_EQ(Judge(file, WithIntact(RefereeDecoded(file), intact, intactDecode), true), "")
                << name << ", picture " << nth;
        }
    }
}

// Damage that sets extra_bit_picture in an I picture's header makes the extra_information_picture after it run into
// the next start code: the picture is read from that start code, as ffmpeg reads it. In MPEG-2 that code begins the
// picture coding extension, here of a stream whose slices need it (the intra VLC table 1 and the alternate scan).
TEST(Mpeg2Decoding, ReadsAPictureWhoseDamagedHeaderRunsIntoTheNextStartCode) {
    constexpr uint8_t kPictureStart[] = {0, 0, 1, 0};
    constexpr uint8_t kIntraExtraBit = 0x04;  // the bit after vbv_delay, in the fourth byte after the start code
    const std::pair<std::string, std::string> clips[] = {
        {"clip.m1v", ""},
        {"extension.vob", " -c:v mpeg2video -intra_vlc 1 -alternate_scan 1"},
    };
    for (const auto& [name, options] : clips) {
        const Path clip = referee::Fixture(name, referee::VideoSource(176, 144, 20) + " -bf 2 -q:v 4" + options);
        const Bytes bytes = ReadFile(clip);
        const auto picture = std::ranges::search(bytes, kPictureStart).begin();
        ASSERT_LT(picture + 8, bytes.end()) << name;
        const size_t at = picture - bytes.begin() + 7;
        const Path file = TempFile("damaged-" + name, Damage(bytes, at, Bytes{uint8_t(bytes[at] | kIntraExtraBit)}));
        const Bytes intactDecode = referee::DecodeVideo(clip, "-pix_fmt yuv420p");
        EXPECT_EQ(Judge(file, WithIntact(RefereeDecoded(file), RefereeDecoded(clip), intactDecode), true), "") << name;
    }
}

struct Disc {
    const char* preset;
    double bitRate;
    double bufferBits;
    const char* codec;      ///< ffmpeg's name for the stream, and for its encoder.
    const char* extension;  ///< Of an elementary stream.
};
constexpr Disc kVcd = {KST_PRESET_VCD_PAL, 1'100'000, 20 * 16384, "mpeg1video", "m1v"};
constexpr Disc kDvd = {KST_PRESET_DVD_PAL_16X9_MP2, 6'000'000, 112 * 16384, "mpeg2video", "m2v"};

// The video's rate over the disc's. A buffer of the disc's size, filled at that rate from full, must hold each
// picture when it is due.
double RateOfPlayableVideo(const Path& file, const Disc& disc, size_t frames) {
    const auto packets = referee::Probe(file, "-select_streams v -show_packets");
    EXPECT_EQ(packets.size(), frames) << file;
    double fullness = disc.bufferBits;
    double total = 0;
    for (const referee::Record& packet : packets) {
        const double bits = 8 * std::stod(packet.at("size"));
        EXPECT_GE(fullness, bits) << file << " at " << total;
        fullness = std::min(fullness - bits + disc.bitRate / 25, disc.bufferBits);
        total += bits;
    }
    return total * 25 / static_cast<double>(packets.size()) / disc.bitRate;
}

Path EncodeForDisc(const Socket& input, const Disc& disc) {
    const Pin video = Socket::Preset(disc.preset, "unused.mpg").PinAt(0);
    const Path file = Convert(input, Socket::NewFile("disc.mpg").Add(video));
    EXPECT_EQ(referee::Complaints(file), "") << disc.preset;
    EXPECT_EQ(referee::Probe(file).at(0).at("codec_name"), disc.codec);
    return file;
}

TEST(Mpeg2Encoding, DiscPresetsKeepTheirRateAndTheirBuffer) {
    constexpr int kFrames = 250;
    const Path clip = referee::Fixture("disc.m2v", referee::VideoSource(352, 288, kFrames) + " -q:v 2");
    for (const Disc& disc : {kVcd, kDvd}) {
        EXPECT_NEAR(RateOfPlayableVideo(EncodeForDisc(Socket::File(clip), disc), disc, kFrames), 1, 0.03)
            << disc.preset;
    }
}

// Camera video at the disc's rate and buffer size, against the referee's encoder held to the same.
TEST(Mpeg2Encoding, DiscPresetsLookAsGoodAsTheRefereesOnCameraVideo) {
    SKIP_WITHOUT_CORPUS_FILES("sources/foreman_cif.mp4", "sources/motorway_540p25.mp4");
    constexpr int kFrames = 150;
    const struct {
        Disc disc;
        const char* source;
        int width;
        int height;
        int ratioX;
        int ratioY;
    } cases[] = {
        {kVcd, "sources/foreman_cif.mp4", 352, 288, 4, 3},
        {kDvd, "sources/motorway_540p25.mp4", 720, 576, 16, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disc.preset);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Path clip = referee::Fixture(size + ".yuv", "-i " + Quote(corpus::File(c.source)) + " -vf scale=" + size +
                                                              " -frames:v " + std::to_string(kFrames));
        const Path ours =
            EncodeForDisc(Socket::File(clip).Add(Yuv(c.width, c.height).DisplayRatio(c.ratioX, c.ratioY)), c.disc);
        const auto rate = std::to_string(static_cast<int>(c.disc.bitRate));
        const Path theirs =
            referee::Fixture(std::string("theirs.") + c.disc.extension,
                             "-f rawvideo -s " + size + " -r 25 -i " + Quote(clip) + " -c:v " + c.disc.codec +
                                 " -g 15 -bf 2 -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
                                 " -bufsize " + std::to_string(static_cast<int>(c.disc.bufferBits)));

        EXPECT_NEAR(RateOfPlayableVideo(ours, c.disc, kFrames), 1, 0.03);
        EXPECT_NEAR(RateOfPlayableVideo(theirs, c.disc, kFrames), 1, 0.03);
        const Bytes source = ReadFile(clip);
        EXPECT_GT(Psnr(referee::DecodeVideo(ours), source), Psnr(referee::DecodeVideo(theirs), source) - 1);
    }
}

// The vbv_delay of every picture header (ISO/IEC 13818-2, 6.2.3), in coding order.
std::vector<int> VbvDelays(const Bytes& stream) {
    std::vector<int> delays;
    for (size_t i = 0; i + 8 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1 || stream[i + 3] != 0) continue;
        delays.push_back((stream[i + 5] & 7) << 13 | stream[i + 6] << 5 | stream[i + 7] >> 3);
    }
    return delays;
}

// Main level at the top of its bit rates: the buffer that the rate asks for is more than the level allows, and the
// level must win. A variable rate leaves every vbv_delay unspecified; a constant one never promises more bits than
// the buffer holds.
TEST(Mpeg2Encoding, TheBufferStaysWithinTheLevelAtItsHighestRates) {
    // Table 8-13: the largest vbv_buffer_size of each level, in bits, by the level's code.
    const std::map<std::string, double> kLargestBuffers = {
        {"10", 29 * 16384.0}, {"8", 112 * 16384.0}, {"6", 448 * 16384.0}, {"4", 597 * 16384.0}};
    constexpr int kUnspecified = 0xFFFF;
    const Path clip = referee::Fixture("sd.yuv", referee::VideoSource(720, 576, 20) + " -vf noise=alls=30:allf=t");
    for (const int32_t rate : {12'000'000, 15'000'000}) {
        for (const bool constant : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (constant ? " constant" : " variable"));
            Pin output = Video(KST_STREAM_TYPE_MPEG2_VIDEO).Bitrate(rate);
            if (constant) output.Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
            const Path file = Convert(Socket::File(clip).Add(Yuv(720, 576)), Socket::NewFile("sd.m2v").Add(output));
            EXPECT_EQ(referee::StrictComplaints(file), "");

            const referee::Record stream = referee::Probe(file).at(0);
            EXPECT_EQ(stream.at("profile"), "Main");
            EXPECT_EQ(stream.at("level"), "8");
            const double buffer = std::stod(stream.at("buffer_size"));
            ASSERT_TRUE(kLargestBuffers.contains(stream.at("level")));
            EXPECT_LE(buffer, kLargestBuffers.at(stream.at("level")));

            const std::vector<int> delays = VbvDelays(ReadFile(file));
            ASSERT_EQ(delays.size(), 20U);
            for (const int delay : delays) {
                if (!constant) {
                    EXPECT_EQ(delay, kUnspecified);
                } else {
                    EXPECT_NE(delay, kUnspecified);
                    EXPECT_LE(delay * static_cast<double>(rate) / 90000, buffer);
                }
            }
        }
    }
}

TEST(Mpeg2Encoding, QualityIsWithinOneDecibelOfTheRefereesAtEqualRate) {
    SKIP_WITHOUT_CORPUS_FILES("sources/foreman_cif.mp4");
    const Path clip =
        referee::Fixture("foreman.yuv", "-i " + Quote(corpus::File("sources/foreman_cif.mp4")) + " -frames:v 100");
    const Pin output = Video(KST_STREAM_TYPE_MPEG2_VIDEO)
                           .Bitrate(1'100'000)
                           .Param("ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE", 20)
                           .Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
    const Path ours = Convert(Socket::File(clip).Add(Yuv(352, 288)), Socket::NewFile("ours.m2v").Add(output));
    const Path theirs =
        referee::Fixture("theirs.m2v", "-f rawvideo -s 352x288 -i " + Quote(clip) +
                                           " -g 15 -bf 2 -b:v 1100k -minrate 1100k -maxrate 1100k -bufsize 327680");
    EXPECT_LT(file_size(ours), file_size(theirs) * 103 / 100);
    EXPECT_GT(Psnr(referee::DecodeVideo(ours), ReadFile(clip)), Psnr(referee::DecodeVideo(theirs), ReadFile(clip)) - 1);
}

TEST(Mpeg2Encoding, EveryContainerGetsEveryFrame) {
    const Path clip = referee::Fixture("source.yuv", referee::VideoSource(176, 144, 20));
    for (const std::string name : {"out.m2v", "out.mpg", "out.ts", "out.mp4"}) {
        const Pin output = Video(KST_STREAM_TYPE_MPEG2_VIDEO).Bitrate(10'000'000);
        const Path file = Convert(Socket::File(clip).Add(Yuv(176, 144, 30000.0 / 1001).DisplayRatio(16, 9)),
                                  Socket::NewFile(name).Add(output));
        EXPECT_EQ(referee::Complaints(file), "") << name;
        EXPECT_EQ(referee::Probe(file).at(0).at("display_aspect_ratio"), "16:9") << name;
        EXPECT_GT(WorstFramePsnr(referee::DecodeVideo(file), ReadFile(clip), kFrameSize), 38) << name;
    }
}

// The sequence end code closes the last picture's sample: a sample of its own would cost a decoder that picture and
// give the track a last duration of one tick.
TEST(Mpeg2Encoding, AnMp4TrackHoldsEveryPictureForItsWholeDuration) {
    constexpr int kPictures = 250;
    const Path clip = referee::Fixture("long.yuv", referee::VideoSource(176, 144, kPictures));
    for (const int32_t type : {KST_STREAM_TYPE_MPEG1_VIDEO, KST_STREAM_TYPE_MPEG2_VIDEO}) {
        SCOPED_TRACE(type);
        const Path file = Convert(Socket::File(clip).Add(Yuv(176, 144, 25)),
                                  Socket::NewFile("out.mp4").Add(Video(type).Bitrate(1'000'000)));
        const referee::Record stream = referee::Probe(file, "-count_frames -show_streams").at(0);
        EXPECT_EQ(stream.at("nb_frames"), std::to_string(kPictures));
        EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(kPictures));
        EXPECT_NEAR(std::stod(stream.at("duration")), kPictures / 25.0, 1e-3);
        const auto packets = referee::Probe(file, "-show_packets");
        EXPECT_EQ(packets.back().at("duration"), packets.front().at("duration"));
    }
}

TEST(Mpeg2Encoding, RefusesAnIPDistanceBelowOne) {
    const Path clip = referee::Fixture("source.yuv", referee::VideoSource(176, 144, 20));
    for (const int64_t distance : {0, -3}) {
        const Pin output = Video(KST_STREAM_TYPE_MPEG2_VIDEO).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, distance);
        EXPECT_EQ(ErrorOf(Socket::File(clip).Add(Yuv(176, 144, 25)), Socket::NewFile("out.m2v").Add(output)),
                  Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER))
            << distance;
    }
    const Pin one = Video(KST_STREAM_TYPE_MPEG2_VIDEO).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 1);
    EXPECT_EQ(
        referee::Complaints(Convert(Socket::File(clip).Add(Yuv(176, 144, 25)), Socket::NewFile("one.m2v").Add(one))),
        "");
}

double RateOf(const std::string& fraction) {
    const size_t slash = fraction.find('/');
    return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// MPEG-1 signals only the rates of frame_rate_code; MPEG-2 reaches others through its extension.
TEST(Mpeg2Encoding, PicturesLastAsLongAsTheirRateSays) {
    constexpr int kPictures = 60;
    const Path clip = referee::Fixture("cif.yuv", referee::VideoSource(352, 288, kPictures));
    for (const double rate : {15.0, 12.5, 1.0, 120.0}) {
        std::ostringstream named;
        named << rate << " frames per second";
        SCOPED_TRACE(named.str());
        const auto input = [&] { return Socket::File(clip).Add(Yuv(352, 288, rate)); };
        const Error refused = ErrorOf(input(), Socket::NewFile("one.mpg").Add(Video(KST_STREAM_TYPE_MPEG1_VIDEO)));
        EXPECT_EQ(refused, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
        EXPECT_NE(refused.hint.find(named.str()), std::string::npos) << refused.hint;
        EXPECT_NE(refused.hint.find("25, 29.97"), std::string::npos) << refused.hint;

        for (const char* name : {"two.m2v", "two.mpg"}) {
            const Path file = Convert(input(), Socket::NewFile(name).Add(Video(KST_STREAM_TYPE_MPEG2_VIDEO)));
            const referee::Record stream = referee::Probe(file, "-count_frames -show_streams").at(0);
            EXPECT_EQ(stream.at("nb_read_frames"), std::to_string(kPictures)) << name;
            EXPECT_NEAR(RateOf(stream.at("r_frame_rate")), rate, 1e-6) << name;
        }
    }
    // Given a rate that it has, the frame-rate filter converts the pictures.
    const Path file = Convert(Socket::File(clip).Add(Yuv(352, 288, 15)),
                              Socket::NewFile("converted.m2v").Add(Video(KST_STREAM_TYPE_MPEG1_VIDEO).FrameRate(25)));
    const referee::Record stream = referee::Probe(file, "-count_frames -show_streams").at(0);
    EXPECT_EQ(stream.at("codec_name"), "mpeg1video");
    EXPECT_EQ(stream.at("r_frame_rate"), "25/1");
    EXPECT_NEAR(std::stod(stream.at("nb_read_frames")), kPictures * 25 / 15, 1);
}

TEST(Mpeg2Encoding, TheEncoderIsHandedOut) {
    EXPECT_STREQ(Adopt(kst_ds_create_mpeg2_video_encoder())->name(), "mpeg2video-enc");
}

}  // namespace
}  // namespace test
