// The H.264 encoder through the C interface, judged by ffmpeg.
#include <cmath>
#include <map>

#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/processors.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr size_t kFrameSize = kWidth * kHeight * 3 / 2;

using Settings = std::map<std::string, int64_t>;

Pin H264(const Settings& settings = {}) {
    const Pin pin = Video(KST_STREAM_TYPE_H264);
    for (const auto& [name, value] : settings) pin.Param(("ENCODER_H264_" + name).c_str(), value);
    return pin;
}

Settings ConstantQp(int qp, Settings settings = {}) {
    settings.insert({{"RATE_CONTROL_QUANT_I", qp},
                     {"RATE_CONTROL_QUANT_P", qp},
                     {"RATE_CONTROL_QUANT_B", qp},
                     {"RATE_CONTROL_METHOD", 0},
                     {"NUM_SLICES", 1}});
    return settings;
}

Path Clip(int frames, int width = kWidth, int height = kHeight) {
    return referee::Fixture("clip.yuv", referee::VideoSource(width, height, frames));
}

Path Encode(const Path& clip, const Pin& input, const Pin& output, const char* name = "out.h264") {
    return Convert(Socket::File(clip).Add(input), Socket::NewFile(name).Add(output));
}

TEST(H264Encoding, HeadersSayWhatWasAsked) {
    struct Case {
        Pin input;
        Pin output;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {Yuv(180, 100, 30000.0 / 1001),
         H264(ConstantQp(30, {{"KEY_FRAME_INTERVAL", 99}})).DisplayRatio(9, 5),
         {{"profile_idc", "77"},
          {"constraint_set1_flag", "1"},
          {"level_idc", "11"},
          {"frame_crop_right_offset", "6"},
          {"frame_crop_bottom_offset", "6"},
          {"aspect_ratio_idc", "1"},
          {"num_units_in_tick", "1001"},
          {"time_scale", "60000"},
          {"pic_order_cnt_type", "2"},
          {"pic_init_qp_minus26", "4"},
          {"nal_unit_type", "7 8 5 1 1 1 1 1"}}},
        {Yuv(180, 100).DisplayRatio(9, 4),
         H264(ConstantQp(30, {{"PROFILE_IDC", 66}, {"LEVEL_IDC", 41}, {"ACCESS_UNIT_DELIMITERS", 1}})),
         {{"profile_idc", "66"},
          {"level_idc", "41"},
          {"entropy_coding_mode_flag", "0"},
          {"sar_width", "5"},
          {"sar_height", "4"},
          {"time_scale", "50"},
          {"primary_pic_type", "0 1 1 1 1 1"}}},
        {Yuv(180, 100),
         H264(ConstantQp(30, {{"PROFILE_IDC", 0},
                              {"TRANSFORM8X8", 1},
                              {"NUM_B_FRAMES", 2},
                              {"FIXED_FRAMERATE", 0},
                              {"DEBLOCKING_FILTER_ALPHA", -3}})),
         {{"profile_idc", "100"},
          {"constraint_set1_flag", "0"},
          {"transform_8x8_mode_flag", "1"},
          {"timing_info_present_flag", "1"},
          {"fixed_frame_rate_flag", "0"},
          {"time_scale", "50"},
          {"slice_type", "2 0 1 1 0 1"},
          {"pic_order_cnt_lsb", "0 6 2 4 10 8"},
          {"slice_alpha_c0_offset_div2", "-3 -3 -3 -3 -3 -3"}}},
        {Yuv(180, 100),
         H264(ConstantQp(30, {{"KEY_FRAME_INTERVAL", 2}, {"KEY_FRAME_IDR_INTERVAL", 2}})),
         {{"slice_type", "2 0 2 0 2 0"}, {"nal_unit_type", "7 8 5 1 1 1 7 8 5 1"}, {"idr_pic_id", "1 2"}}},
        {Yuv(180, 100).Scan(KST_SCAN_TYPE_BOTTOM_FIELD_FIRST),
         H264(ConstantQp(30)),
         {{"frame_mbs_only_flag", "0"},
          {"frame_crop_bottom_offset", "7"},
          {"bottom_field_flag", "1 0 1 0 1 0 1 0 1 0 1 0"},
          {"pic_order_cnt_lsb", "0 1 2 3 4 5 6 7 8 9 10 11"}}},
    };
    for (const auto& [input, output, expected] : cases) {
        auto headers = referee::TraceHeaders(Encode(Clip(6, 180, 100), input, output));
        for (const auto& [name, values] : expected) EXPECT_EQ(headers[name], values) << name;
    }
}

TEST(H264Encoding, EveryFrameComesOutInItsPlace) {
    const Bytes source = ReadFile(Clip(9));
    for (size_t length = 1; length <= 9; ++length) {
        const ByteSpan frames = ByteSpan(source).first(length * kFrameSize);
        const Pin output = H264(ConstantQp(
            20, {{"NUM_B_FRAMES", 3}, {"TREAT_B_FRAMES_AS_REFERENCE", length % 2}, {"KEY_FRAME_INTERVAL", 6}}));
        const Path coded = Encode(TempFile("in.yuv", frames), Yuv(kWidth, kHeight), output);
        EXPECT_GT(WorstFramePsnr(DecodeVideo(coded), frames, kFrameSize), 40) << length << " frames";
    }
}

TEST(H264Encoding, MakesAnMp4ThatPlays) {
    const Path coded =
        Encode(Clip(20), Yuv(kWidth, kHeight), H264({{"NUM_B_FRAMES", 2}}).Bitrate(1'000'000), "out.mp4");
    EXPECT_EQ(referee::Complaints(coded), "");
    EXPECT_GT(WorstFramePsnr(referee::DecodeVideo(coded), ReadFile(Clip(20)), kFrameSize), 35);
}

TEST(H264Encoding, MeetsTheBitRateOverTwentySeconds) {
    constexpr int kBitRate = 150'000;
    for (const int method : {1, 2, 4, 5}) {
        for (const int fields : {0, 1}) {
            const Settings settings = {{"RATE_CONTROL_METHOD", method},
                                       {"PIC_CODING_TYPE", fields},
                                       {"NUM_SLICES", 3},
                                       {"NUM_B_FRAMES", 2 * fields}};
            const Path coded = Encode(Clip(500), Yuv(kWidth, kHeight), H264(settings).Bitrate(kBitRate));
            EXPECT_NEAR(8.0 * file_size(coded) / 20, kBitRate, 0.1 * kBitRate)
                << "method " << method << ", fields " << fields;
        }
    }
}

// The only check of whether searches and decisions are any good.
class H264Efficiency : public testing::Test {
protected:
    struct Point {
        double logSize;
        double psnr;
    };

    // Camera video if there is a corpus.
    const Path clip_ = corpus::Missing({"sources/foreman_cif.mp4"}).empty()
                           ? referee::Fixture("camera.yuv", "-i " + Quote(corpus::File("sources/foreman_cif.mp4")) +
                                                                " -frames:v 30 -s 176x144")
                           : referee::Fixture("pan.yuv",
                                              "-f lavfi -i mandelbrot=size=352x288:rate=25 -vf "
                                              "crop=264:216:3*n:2*n,scale=176:144,format=yuv420p -frames:v 30");

    Point Measure(const Path& coded) const {
        return {std::log(file_size(coded)), Psnr(DecodeVideo(coded), ReadFile(clip_))};
    }
    Point Ours(int qp, const Settings& settings) const {
        return Measure(Encode(clip_, Yuv(kWidth, kHeight), H264(ConstantQp(qp, settings))));
    }

    // Our size over x264's at equal PSNR.
    double RelativeSize(const Settings& settings) const {
        const auto x264 = [this](int qp) {
            return Measure(
                referee::Fixture("x264.h264", "-f rawvideo -s 176x144 -i " + Quote(clip_) +
                                                  " -c:v libx264 -preset superfast -tune psnr -profile:v main -bf 0 -g "
                                                  "90 -i_qfactor 1 -bsf:v filter_units=remove_types=6 -qp " +
                                                  std::to_string(qp)));
        };
        const Point coarse = x264(30);
        const Point fine = x264(24);
        const Point ours = Ours(27, settings);
        return std::exp(ours.logSize -
                        std::lerp(coarse.logSize, fine.logSize, (ours.psnr - coarse.psnr) / (fine.psnr - coarse.psnr)));
    }
};

TEST_F(H264Efficiency, IsNearX264SuperfastAndGrowsWithEffort) {
    double previous = RelativeSize({});
    EXPECT_LT(previous, 1.2);
    for (int effort = 1; effort <= 6; ++effort) {
        const double size = RelativeSize({{"QUALITY_SPEED", effort}});
        EXPECT_LT(size, previous * 1.005) << "effort " << effort;
        previous = size;
    }
}

TEST_F(H264Efficiency, EverySearchMethodFindsTheMotionAndEveryToolPays) {
    const double plain = RelativeSize({{"QUALITY_SPEED", 3}});
    for (const int method : {0, 1, 3, 4, 5, 8, 9, 10, 11}) {
        EXPECT_LT(RelativeSize({{"QUALITY_SPEED", 3}, {"ME_METHOD", method}}), plain * 1.03) << "method " << method;
    }
    EXPECT_LT(RelativeSize({{"QUALITY_SPEED", 3}, {"ME_SPLIT_MODE", 2}}), plain);
    EXPECT_LT(RelativeSize({{"QUALITY_SPEED", 3}, {"TRANSFORM8X8", 1}, {"PROFILE_IDC", 100}}), plain);
    EXPECT_LT(RelativeSize({{"QUALITY_SPEED", 3}, {"NUM_B_FRAMES", 1}, {"DIRECT_PRED_MODE", 2}}), plain);
}

// Camera video that moves further between pictures than the default search range reaches, and a near-still scene with
// fine detail: at equal PSNR (by ffmpeg's decoding), each effort codes no larger than the one below it. With
// partitions, effort 5 has a tool of its own, and makes a stream of its own.
TEST(H264EffortLadder, EachEffortCodesAtLeastAsWellAsTheOneBelow) {
    SKIP_WITHOUT_CORPUS_FILES("sources/street_1080p.h264", "sources/cactus_flower_720p30.h264");
    // The output does not depend on timing, so the figures hold exactly from run to run. On ten to forty pictures each
    // step codes at most 0.8% larger than the one below; a search that loses the motion, as effort 2 once did here,
    // costs 17%, and intra prediction challenging well-predicted macroblocks by rate and distortion 1.1 to 5%.
    constexpr double kMargin = 1.01;
    struct Source {
        const char* name;
        int width;
        int height;
        int first;  ///< Picture: where the camera moves most.
    };
    for (const auto& [name, width, height, first] :
         {Source{"street_1080p", 1920, 1080, 36}, Source{"cactus_flower_720p30", 1280, 720, 0}}) {
        const Path clip =
            referee::Fixture(std::string(name) + "_" + std::to_string(first) + ".yuv",
                             "-i " + Quote(corpus::File("sources/" + std::string(name) + ".h264")) +
                                 " -vf 'select=gte(n\\," + std::to_string(first) + "),format=yuv420p' -frames:v 10");
        const Bytes source = ReadFile(clip);
        struct Point {
            double logSize;
            double psnr;
        };
        const auto measure = [&](int qp, Settings settings) {
            const Path coded = Encode(clip, Yuv(width, height), H264(ConstantQp(qp, std::move(settings))));
            return Point{std::log(file_size(coded)), Psnr(referee::DecodeVideo(coded), source)};
        };
        std::vector<std::array<Point, 2>> ladder;
        for (int effort = 0; effort <= 6; ++effort) {
            ladder.push_back({measure(28, {{"QUALITY_SPEED", effort}}), measure(34, {{"QUALITY_SPEED", effort}})});
            if (effort == 0) continue;
            // The log of the size ratio at each point's PSNR, against the line through the points of the effort below.
            const auto& [fine, coarse] = ladder[effort - 1];
            double excess = 0;
            for (const Point& point : ladder[effort]) {
                excess += point.logSize - std::lerp(coarse.logSize, fine.logSize,
                                                    (point.psnr - coarse.psnr) / (fine.psnr - coarse.psnr));
            }
            EXPECT_LT(std::exp(excess / 2), kMargin) << name << ", effort " << effort;
        }
        const auto partitioned = [&](int effort) {
            return ReadFile(Encode(clip, Yuv(width, height),
                                   H264(ConstantQp(28, {{"QUALITY_SPEED", effort}, {"ME_SPLIT_MODE", 1}}))));
        };
        EXPECT_NE(partitioned(4), partitioned(5)) << name;
    }
}

// The slices of each picture, by the macroblock that each begins with.
std::vector<std::vector<int>> SlicesOfPictures(const Path& file) {
    std::vector<std::vector<int>> pictures;
    for (const std::string& first : Split(referee::TraceHeaders(file)["first_mb_in_slice"], ' ')) {
        const int macroblock = std::stoi(first);
        if (macroblock == 0) pictures.emplace_back();
        if (!pictures.empty()) pictures.back().push_back(macroblock);
    }
    return pictures;
}

// Without a count the slices follow the processors, but at most 16 and none of fewer than two macroblock rows, so that
// a machine with many processors does not cut the pictures into slivers; a count asked for holds.
TEST(H264Encoding, TakesAtMostSixteenSlicesOfTwoRowsOrMoreByDefault) {
    const test::SimulatedProcessors machine(64);
    struct Case {
        Socket output;
        int width;
        int height;
        size_t slices;
        size_t pictures;  ///< The preset shows the 0.12 s of three pictures at 25 a second as four at 30.
    };
    const Case cases[] = {
        {Socket::Preset(KST_PRESET_IPAD_MP4_H264_720P, "preset.mp4"), 1280, 720, 16, 4},
        {Socket::NewFile("small.h264").Add(H264()), kWidth, kHeight, 4, 3},
        {Socket::NewFile("asked.h264").Add(H264({{"NUM_SLICES", 30}})), kWidth, kHeight, 30, 3},
    };
    for (const auto& [output, width, height, slices, count] : cases) {
        SCOPED_TRACE(width);
        const Path coded = Convert(Socket::File(Clip(3, width, height)).Add(Yuv(width, height)), output);
        const auto pictures = SlicesOfPictures(coded);
        ASSERT_EQ(pictures.size(), count);
        for (const std::vector<int>& picture : pictures) {
            EXPECT_EQ(picture.size(), slices);
            for (size_t index = 1; index < picture.size() && slices != 30; ++index) {
                EXPECT_GE(picture[index] - picture[index - 1], 2 * (width / 16)) << index;
            }
        }
    }
}

// True when an access unit of the byte stream holds a slice of an IDR picture (H.264 7.4.1.2.4).
bool HasIdrSlice(ByteSpan unit) {
    constexpr uint8_t kIdrSlice = 5;
    for (size_t at = 0; at + 3 < unit.size(); ++at) {
        if (unit[at] == 0 && unit[at + 1] == 0 && unit[at + 2] == 1 && (unit[at + 3] & 31) == kIdrSlice) return true;
    }
    return false;
}

// Pictures that change at once every two seconds, as at a cut, make the encoder code I pictures there. A
// receiver that joins the stream late still finds an IDR picture every 90 pictures, and only those are key frames.
TEST(H264Encoding, KeepsItsIdrCadenceThroughSceneChanges) {
    constexpr int kPictures = 360;
    constexpr int kKeyFrameInterval = 90;
    const Path clip = referee::Fixture(
        "cuts-30p.yuv", "-f lavfi -i testsrc2=s=176x144:r=30:d=12,negate=enable='lt(mod(t\\,4)\\,2)' -pix_fmt yuv420p");
    const Socket input = Socket::File(clip).Add(Yuv(kWidth, kHeight, 30));
    const Path coded = Convert(input, Socket::NewFile("out.ts").Add(H264()));

    const auto frames = referee::Probe(coded, "-show_frames -select_streams v:0");
    ASSERT_EQ(frames.size(), size_t{kPictures});
    EXPECT_GT(std::ranges::count_if(frames, [](const auto& frame) { return frame.at("pict_type") == "I"; }), 4)
        << "the cuts are no scene changes";

    // A recording that starts at 40% begins with its first IDR picture after that.
    const Bytes stream = ReadFile(coded);
    constexpr size_t kPacket = 188;
    const size_t cut = stream.size() / kPacket * 2 / 5 * kPacket;
    const Path late = TempFile("late.ts", ByteSpan(stream).subspan(cut));
    const auto decoded = referee::Probe(late, "-count_frames -show_streams -select_streams v:0");
    ASSERT_EQ(decoded.size(), 1U);
    // ffprobe says "N/A" where it finds no picture at all.
    EXPECT_GE(std::atoi(decoded[0].at("nb_read_frames").c_str()), kPictures - 2 * kKeyFrameInterval - 1);

    // Pulled, exactly the IDR pictures carry the key-frame flag.
    const std::vector<Packet> samples = PullAll(Socket::File(clip).Add(Yuv(kWidth, kHeight, 30)), H264());
    ASSERT_EQ(samples.size(), size_t{kPictures});
    std::vector<long> idrPictures;
    for (const Packet& sample : samples) {
        const bool idr = HasIdrSlice(sample.data);
        EXPECT_EQ((sample.flags & KST_SAMPLE_KEY_FRAME) != 0, idr) << sample.startTime;
        if (idr) idrPictures.push_back(std::lround(sample.startTime * 30));
    }
    EXPECT_THAT(idrPictures, testing::ElementsAre(0, 90, 180, 270));
}

// A cut is a change of content, found whatever quantiser the rate control has reached. Grain that no vector predicts
// drives a preset's quantiser past 40 within a second, and once its B pictures leave the encoder a picture behind, each
// frame is measured against a source not yet coded: no cut either way. The clips are five seconds of 720p at 29.97
// pictures a second, which the preset codes at 30: the cut between the test patterns comes at 2.5 s.
TEST(H264Encoding, FindsCutsAndOnlyCutsAtEveryQuantizer) {
    const std::string grain = "noise=alls=12:allf=t";
    const std::string coding = " -c:v libx264 -crf 20 -preset veryfast -pix_fmt yuv420p";
    const Path still = referee::Fixture("grain_720p.mp4",
                                        "-f lavfi -i \"testsrc2=1280x720:r=30000/1001," + grain + "\" -t 5" + coding);
    const Path cut =
        referee::Fixture("grain_cut_720p.mp4", "-f lavfi -i \"testsrc2=1280x720:r=30000/1001:d=2.5," + grain +
                                                   "\" -f lavfi -i \"smptebars=1280x720:r=30000/1001:d=2.5," + grain +
                                                   "\" -filter_complex concat" + coding);
    struct Case {
        const Path& clip;
        std::vector<int> intraPictures;  // The preset's key frames come every 90 pictures.
    };
    for (const Case& row : {Case{still, {0, 90}}, Case{cut, {0, 75, 90}}}) {
        const Path coded =
            Convert(Socket::File(row.clip), Socket::Preset(KST_PRESET_KINDLEFIRE_MP4_H264_576P, "out.mp4"));
        const auto frames = referee::Probe(coded, "-show_frames -select_streams v:0");
        std::vector<int> intraPictures;
        for (int index = 0; index < static_cast<int>(frames.size()); ++index) {
            if (frames[index].at("pict_type") == "I") intraPictures.push_back(index);
        }
        EXPECT_EQ(intraPictures, row.intraPictures) << row.clip;
    }
}

TEST(H264Encoding, RefusesAnOddWidth) {
    const Error error = ErrorOf(Socket::File(Clip(2)).Add(Yuv(175, 144)), Socket::NewFile("out.h264").Add(H264()));
    EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
    EXPECT_EQ(error.block, "h264-enc");
}

}  // namespace
}  // namespace test
