#include <algorithm>
#include <array>
#include <cmath>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

void ExpectEvenTimes(const std::vector<Packet>& pictures, double rate) {
    for (size_t i = 1; i < pictures.size(); ++i) {
        EXPECT_NEAR(pictures[i].startTime - pictures[0].startTime, static_cast<double>(i) / rate, 1e-3) << i;
    }
}

std::vector<Packet> Pictures(const Path& file) {
    return PullAll(Socket::File(file), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420));
}

TEST(Mpeg4Video, DecodesBVopsInDisplayOrderFromEveryContainer) {
    // The last has its headers only after AVI's bitmap header, where ffmpeg's copy out of MP4 puts them.
    constexpr std::array<std::pair<const char*, const char*>, 4> kClips = {
        {{"b_vops.mp4", ""}, {"b_vops.ts", ""}, {"b_vops.avi", ""}, {"headers_apart.avi", " -flags +global_header"}}};
    for (const auto& [name, options] : kClips) {
        SCOPED_TRACE(name);
        const Path clip =
            referee::Fixture(name, referee::VideoSource(176, 144, 20) + " -c:v mpeg4 -bf 2" + std::string(options));
        const auto pictures = Pictures(clip);
        EXPECT_GE(Psnr(Join(pictures), referee::DecodeVideo(clip)), 55);
        ExpectEvenTimes(pictures, 25);
    }
}

TEST(Mpeg4Video, TimesPackedBVops) {
    SKIP_WITHOUT_CORPUS_FILES("mpeg4/packed_bframes.avi");
    const Path clip = corpus::File("mpeg4/packed_bframes.avi");
    const auto pictures = Pictures(clip);
    EXPECT_GE(pictures.size(), 15U);
    ExpectEvenTimes(pictures, VideoStreamInfo_frameRate(Probe(clip).PinAt(0).Info()));
}

// Damage is found only some way after it begins, so the packet in which it is found is concealed from its start, as
// ffmpeg conceals it; in the first I-VOP, which no picture precedes, from the macroblocks above and below. Each picture
// comes near ffmpeg's decode of the damaged file or the intact one.
TEST(Mpeg4Video, ConcealsThePacketInWhichDamageIsFound) {
    // ffmpeg's test pattern, whose sharp bars a grey fill stands far from.
    const Path clip = referee::Fixture("packets.avi",
                                       "-f lavfi -i testsrc=size=352x288:rate=25:duration=2 -c:v mpeg4 "
                                       "-g 12 -bf 1 -ps 300 -b:v 800k");
    Bytes bytes = ReadFile(clip);
    std::vector<size_t> vops;
    for (size_t at = 0; at + 4 < bytes.size(); ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1 && bytes[at + 3] == 0xB6) vops.push_back(at);
    }
    ASSERT_GT(vops.size(), 20U);
    // In the first packet of the first I-VOP and of two later VOPs.
    for (const size_t vop : {vops[0], vops[5], vops[20]}) {
        for (size_t at = vop + 400; at < vop + 406; ++at) bytes[at] ^= 0xA5;
    }
    const Path damaged = TempFile("damaged-packets.avi", bytes);
    const Bytes ours = Join(Pictures(damaged));
    const Bytes theirs = referee::DecodeVideo(damaged);
    const Bytes intact = referee::DecodeVideo(clip);
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.size(), intact.size());
    constexpr size_t kPictureSize = 352 * 288 * 3 / 2;
    for (size_t at = 0; at < ours.size(); at += kPictureSize) {
        const ByteSpan picture = ByteSpan(ours).subspan(at, kPictureSize);
        const double nearest = std::max(Psnr(picture, ByteSpan(theirs).subspan(at, kPictureSize)),
                                        Psnr(picture, ByteSpan(intact).subspan(at, kPictureSize)));
        EXPECT_GE(nearest, 30) << "picture " << at / kPictureSize;
    }
}

// MP4 keeps the visual object sequence and layer headers in its decoder configuration, and a copy into a transport
// stream puts them in the stream: before the first VOP and before each I-VOP after others, where a decoder may start.
TEST(Mpeg4Video, CopiesFromMp4IntoATransportStreamCarryTheLayerHeader) {
    for (const char* name : {"b_vops_copied.mp4", "b_vops_copied.mov", "b_vops_copied.3gp"}) {
        SCOPED_TRACE(name);
        const Path clip =
            referee::Fixture(name, referee::VideoSource(176, 144, 30) + " -c:v mpeg4 -bf 2 -g 10 -sc_threshold 0");
        const Path copy = Convert(Socket::File(clip), Socket::NewFile("copied.ts").Add(Video()));
        EXPECT_EQ(referee::Complaints(copy), "");
        // Its warnings too: without a DTS on the I- and P-VOPs that B-VOPs follow, ffmpeg finds their DTS "out of
        // order".
        EXPECT_EQ(test::Run("ffmpeg -nostdin -v warning -i " + Quote(copy) + " -f null -").errors, "");
        EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(clip));

        // The stream as ffmpeg takes it out of the copy: of each run of I-VOPs, the first follows a layer header.
        const Bytes stream = referee::Ffmpeg("-i " + Quote(copy) + " -c:v copy -f m4v -");
        int startsWithHeader = 0;
        int starts = 0;
        bool headerBefore = false;
        bool lastWasIntra = false;
        for (size_t at = 0; at + 4 < stream.size(); ++at) {
            if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
            const uint8_t code = stream[at + 3];
            if ((code & 0xF0) == 0x20) headerBefore = true;
            if (code != 0xB6) continue;
            const bool intra = stream[at + 4] >> 6 == 0;
            if (intra && !lastWasIntra) {
                ++starts;
                startsWithHeader += headerBefore;
            }
            headerBefore = false;
            lastWasIntra = intra;
        }
        EXPECT_GE(starts, 3);
        EXPECT_EQ(startsWithHeader, starts);
    }
}

// Without B-VOPs a VOP is decoded when it is shown: its packets carry no decoding time of their own.
TEST(Mpeg4Video, CopiesWithoutBVopsIntoATransportStreamNeedNoDecodingTimes) {
    const Path clip = referee::Fixture("p_vops_copied.mp4", referee::VideoSource(176, 144, 30) + " -c:v mpeg4 -g 10");
    const Path copy = Convert(Socket::File(clip), Socket::NewFile("p_vops.ts").Add(Video()));
    EXPECT_EQ(test::Run("ffmpeg -nostdin -v warning -i " + Quote(copy) + " -f null -").errors, "");
    const auto packets = referee::Probe(copy, "-select_streams v -show_packets");
    ASSERT_EQ(packets.size(), 30U);
    for (const auto& packet : packets) EXPECT_EQ(packet.at("dts"), packet.at("pts"));
}

// AVI stores pictures in decoding order, each a frame after the one before; a copy into a container of presentation
// times gives each the time of its place in display order, from the stream's start. The first picture decoded is the
// first shown, so it begins with the sound, as it does in the source (ffmpeg shows the AVI itself as many frames late
// as the stream reorders, and so one picture or two late in the tests of copies).
TEST(Mpeg4Video, AviCopiesShowTheirPicturesInDisplayOrder) {
    const struct {
        const char* file;
        const char* codec;
    } sources[] = {
        {"reordered-mpeg4.avi", "-c:v mpeg4 -bf 2"},
        {"reordered-h264.avi", "-c:v libx264 -bf 3"},
    };
    const auto times = [](const Path& file, const char* stream) {
        std::vector<double> found;
        for (const auto& frame : referee::Probe(
                 file, std::string("-select_streams ") + stream + " -show_entries frame=best_effort_timestamp_time")) {
            // ffmpeg gives the last picture of an AVI with B pictures no time.
            const std::string time = frame.at("best_effort_timestamp_time");
            found.push_back(time == "N/A" ? std::nan("") : std::stod(time));
        }
        return found;
    };
    for (const auto& source : sources) {
        const Path clip =
            referee::Fixture(source.file, referee::VideoSource(176, 144, 50) + " " +
                                              referee::AudioSource(44100, 1, 2.0) + " " + source.codec + " -c:a mp3");
        const std::vector<double> shown = times(clip, "v");
        for (const char* name : {"display-order.ts", "display-order.mp4"}) {
            SCOPED_TRACE(std::string(source.file) + " to " + name);
            const Path copy = Convert(Socket::File(clip), Socket::NewFile(name).Add(Video()).Add(Audio()));
            EXPECT_EQ(referee::Complaints(copy), "");
            const std::vector<double> copied = times(copy, "v");
            ASSERT_EQ(copied.size(), shown.size());
            for (size_t i = 1; i < copied.size(); ++i) EXPECT_GT(copied[i], copied[i - 1]) << "picture " << i;
            EXPECT_NEAR(copied.at(0), times(copy, "a").at(0), 0.001);
            EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(clip));
        }
    }
}

// Fields need the Advanced Simple profile, which a player must be told of; progressive pictures stay Simple.
TEST(Mpeg4Video, InterlacedPicturesAreSentAsAdvancedSimple) {
    const Path clip = referee::Fixture("fields.yuv", referee::VideoSource(352, 288, 20) + " -vf tinterlace=4");
    const struct {
        int32_t scan;
        const char* profile;
    } cases[] = {
        {KST_SCAN_TYPE_TOP_FIELD_FIRST, "Advanced Simple Profile"},
        {KST_SCAN_TYPE_PROGRESSIVE, "Simple Profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        for (const char* name : {"fields.m4v", "fields.mp4"}) {
            const Pin output = Video(KST_STREAM_TYPE_MPEG4_VIDEO).Bitrate(1'000'000);
            const Path file =
                Convert(Socket::File(clip).Add(Yuv(352, 288).Scan(c.scan)), Socket::NewFile(name).Add(output));
            EXPECT_EQ(referee::StrictComplaints(file), "") << name;
            EXPECT_EQ(referee::Probe(file).at(0).at("profile"), c.profile) << name;
        }
    }
}

// A fine fractal zoom under temporal grain: detail and noise like a camera's, where the drawn test pattern is flat.
std::string CameraLikeSource(int frames, const std::string& rate) {
    return "-f lavfi -i mandelbrot=size=352x288:rate=" + rate + ",trim=end_frame=" + std::to_string(frames) +
           " -vf scale=176:144,noise=alls=6:allf=t+u,format=yuv420p ";
}

TEST(Mpeg4Video, EncodesAtTheRateAskedAndNearTheRefereesQuality) {
    constexpr int kBitrate = 300000;
    const struct {
        const char* name;
        std::string source;
    } kClips[] = {
        {"drawn, 25 Hz", referee::VideoSource(176, 144, 500)},
        {"drawn, 59.94 Hz", referee::VideoSource(176, 144, 1199, "60000/1001")},
        {"camera-like, 25 Hz", CameraLikeSource(500, "25")},
    };
    for (const auto& [name, source] : kClips) {
        SCOPED_TRACE(name);
        const Path clip = referee::Fixture("source.avi", source + " -c:v mpeg4 -q:v 1");
        const Path ours = Convert(Socket::File(clip),
                                  Socket::NewFile("out.mp4").Add(Video(KST_STREAM_TYPE_MPEG4_VIDEO).Bitrate(kBitrate)));
        const auto stream = referee::Probe(ours).at(0);
        EXPECT_EQ(referee::Complaints(ours), "");
        EXPECT_NEAR(std::stod(stream.at("duration")), 20, 0.1);
        EXPECT_NEAR(std::stod(stream.at("bit_rate")), kBitrate, 0.15 * kBitrate);

        // The referee is given the rate that we reached, so both spend about the same.
        const Path theirs = TempPath("theirs.mp4");
        referee::Ffmpeg("-i " + Quote(clip) + " -c:v mpeg4 -g 300 -b:v " + stream.at("bit_rate") + " " + Quote(theirs));
        const Bytes source = referee::DecodeVideo(clip);
        EXPECT_GE(Psnr(DecodeVideo(ours), source), Psnr(referee::DecodeVideo(theirs), source) - 1);
    }
}

// The packets that ffmpeg reads, in decoding order, with whether each is a key picture (in MP4, a sync sample).
std::vector<bool> KeyPictures(const Path& file) {
    std::vector<bool> keys;
    for (const referee::Record& packet : referee::Probe(file, "-select_streams v:0 -show_entries packet=flags")) {
        const auto flags = packet.find("flags");
        if (flags != packet.end()) keys.push_back(flags->second.find('K') != std::string::npos);
    }
    return keys;
}

// No parameter sets the interval, so it is the H.264 encoder's default of 90 pictures: a device preset's MP4 of 500
// pictures at 25 Hz has a sync sample every 3.6 s, not two in all.
TEST(Mpeg4Video, ADevicePresetsMp4HasASyncSampleEveryNinetyPictures) {
    constexpr int kPictures = 500;
    const Path clip =
        referee::Fixture("mandelbrot_240p.avi", "-f lavfi -i mandelbrot=size=320x240:rate=25,trim=end_frame=" +
                                                    std::to_string(kPictures) + " -c:v mpeg4 -q:v 1");
    const Path file = Convert(Socket::File(clip), Socket::Preset("ipod.mp4.mpeg4.240p", "ipod.mp4"));
    const std::vector<bool> keys = KeyPictures(file);
    ASSERT_EQ(keys.size(), kPictures);
    EXPECT_TRUE(keys.front());
    EXPECT_EQ(std::ranges::count(keys, true), (kPictures + 89) / 90);
    size_t run = 0;
    for (const bool key : keys) {
        run = key ? 1 : run + 1;
        EXPECT_LE(run, 90U);
    }
    EXPECT_EQ(referee::Complaints(file), "");
}

/// The luma values below which 2 % and 98 % of a file's samples lie, as ffmpeg decodes them, whatever range they claim.
std::pair<int, int> LumaSpread(const Path& file, int width, int height) {
    const Bytes pictures = referee::DecodeVideo(file, "-vf setrange=tv -pix_fmt yuv420p");
    const size_t frame = size_t(width) * height * 3 / 2;
    std::array<size_t, 256> counts{};
    size_t total = 0;
    for (size_t at = 0; at + frame <= pictures.size(); at += frame) {
        for (size_t i = 0; i < size_t(width) * height; ++i) ++counts[pictures[at + i]];
        total += size_t(width) * height;
    }
    std::pair<int, int> spread{-1, -1};
    size_t seen = 0;
    for (int value = 0; value < 256; ++value) {
        seen += counts[value];
        if (spread.first < 0 && seen * 50 >= total) spread.first = value;
        if (spread.second < 0 && seen * 50 >= total * 49) spread.second = value;
    }
    return spread;
}

// ISO/IEC 14496-2 6.3.2: a visual object's video_signal_type with video_range 1 says that the samples are full range,
// as ffprobe reads it ("pc"). An output that can say so says so; one that cannot gets studio range (16 + 219 / 255 of
// each value), as a full-range H.264 source gets it.
TEST(Mpeg4Video, FullRangeIsSignalledOrBroughtIntoStudioRange) {
    const Path raw =
        referee::Fixture("full-range.m4v", referee::VideoSource(176, 144, 50) + " -c:v mpeg4 -q:v 2 -f m4v");
    Bytes bytes = ReadFile(raw);
    // ffmpeg's visual object header: is_visual_object_identifier, verid 1 and priority 1, then a video object without
    // video_signal_type. It becomes one with video_format 5, video_range 1 and no colour_description.
    const Bytes plain = {0, 0, 1, 0xB5, 0x89, 0x13};
    const auto at = std::ranges::search(bytes, plain);
    ASSERT_FALSE(at.empty());
    const size_t offset = static_cast<size_t>(at.begin() - bytes.begin());
    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(offset + 5));
    const Bytes full = {0x1D, 0x9F};
    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(offset + 5), full.begin(), full.end());
    const Path elementary = TempFile("full-range.m4v", bytes);
    const Path file = TempPath("full-range.mp4");
    referee::Ffmpeg("-i " + Quote(elementary) + " -c copy " + Quote(file));
    ASSERT_EQ(referee::Probe(file, "-show_streams").at(0).at("color_range"), "pc");

    const Path h264 = Convert(Socket::File(file), Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "out.mp4"));
    EXPECT_EQ(referee::Probe(h264, "-show_streams -select_streams v").at(0).at("color_range"), "pc");

    const auto [low, high] = LumaSpread(file, 176, 144);
    const Path vp8 =
        Convert(Socket::File(file), Socket::Preset(KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "out.webm"));
    const auto streams = referee::Probe(vp8, "-show_streams -select_streams v");
    const auto [squeezedLow, squeezedHigh] =
        LumaSpread(vp8, std::stoi(streams.at(0).at("width")), std::stoi(streams.at(0).at("height")));
    EXPECT_NEAR(squeezedLow, 16 + low * 219 / 255, 2) << low;
    EXPECT_NEAR(squeezedHigh, 16 + high * 219 / 255, 2) << high;
}

}  // namespace
}  // namespace test
