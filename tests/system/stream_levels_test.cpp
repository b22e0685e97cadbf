// H.264 and VC-1 streams held to the limits of their standards' levels: each stream is decoded by ffmpeg at its
// warning level, every picture counted, and its headers, as ffmpeg's trace of them shows them, are held by a checker
// of our own to ITU-T H.264 Annex A and E.2.1, and to SMPTE 421M Annex D. A row names the output, the source's size
// and rate, the settings, and the level that it must be written with where the caller names one.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <cmath>
#include <map>
#include <optional>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// The standards' tables

// ITU-T H.264 Table A-1 (MaxMBPS, MaxFS, MaxDpbMbs, MaxBR in 1000 bit/s for Baseline and Main), with SliceRate of
// Table A-4 (0: no limit), from the least level; level 1b, which differs by profile, is left out.
struct H264Level {
    int idc;
    int64_t maxMbps;
    int64_t maxFs;
    int64_t maxDpbMbs;
    int64_t maxBr;
    int sliceRate;
};

constexpr H264Level kH264Levels[] = {
    {10, 1485, 99, 396, 64, 0},
    {11, 3000, 396, 900, 192, 0},
    {12, 6000, 396, 2376, 384, 0},
    {13, 11880, 396, 2376, 768, 0},
    {20, 11880, 396, 2376, 2000, 0},
    {21, 19800, 792, 4752, 4000, 0},
    {22, 20250, 1620, 8100, 4000, 0},
    {30, 40500, 1620, 8100, 10000, 22},
    {31, 108000, 3600, 18000, 14000, 60},
    {32, 216000, 5120, 20480, 20000, 60},
    {40, 245760, 8192, 32768, 20000, 60},
    {41, 245760, 8192, 32768, 50000, 24},
    {42, 522240, 8704, 34816, 50000, 24},
    {50, 589824, 22080, 110400, 135000, 24},
    {51, 983040, 36864, 184320, 240000, 24},
    {52, 2073600, 36864, 184320, 240000, 24},
    {60, 4177920, 139264, 696320, 240000, 24},
    {61, 8355840, 139264, 696320, 480000, 24},
    {62, 16711680, 139264, 696320, 800000, 24},
};

// Table A-2: cpbBrVclFactor.
int64_t BitRateFactor(int profileIdc) {
    return profileIdc == 100 ? 1250 : profileIdc == 110 ? 3000 : profileIdc >= 122 ? 4000 : 1000;
}

// SMPTE 421M, Annex D: the advanced profile's levels, RMax in bit/s, MB/f and MB/s.
struct Vc1Level {
    int level;
    int64_t maxBitRate;
    int64_t maxFrameMbs;
    int64_t maxMbps;
};

constexpr Vc1Level kVc1AdvancedLevels[] = {
    {0, 2'000'000, 396, 11880},    {1, 10'000'000, 1620, 48600},    {2, 20'000'000, 3680, 110400},
    {3, 45'000'000, 8192, 245760}, {4, 135'000'000, 16384, 491520},
};

// ---------------------------------------------------------------------------------------------------------------
// What ffmpeg shows of a stream

using Trace = std::map<std::string, std::string>;

std::vector<int> Values(const Trace& trace, const std::string& name) {
    std::vector<int> values;
    const auto found = trace.find(name);
    if (found == trace.end()) return values;
    for (const std::string& value : Split(found->second, ' ')) values.push_back(std::stoi(value));
    return values;
}

// The first value of an element of the sequence parameter set; -1 where there is none.
int First(const Trace& trace, const std::string& name) {
    const std::vector<int> values = Values(trace, name);
    return values.empty() ? -1 : values.front();
}

// The most frames that come before a frame in decoding order and after it in output order, by ffprobe's packets.
int MeasuredReordering(const Path& file) {
    std::vector<double> times;
    for (const auto& packet : referee::Probe(file, "-select_streams v -show_packets")) {
        if (packet.contains("pts_time") && packet.at("pts_time") != "N/A")
            times.push_back(std::stod(packet.at("pts_time")));
    }
    int most = 0;
    for (size_t index = 0; index < times.size(); ++index) {
        int later = 0;
        for (size_t before = 0; before < index; ++before) later += times[before] > times[index];
        most = std::max(most, later);
    }
    return most;
}

int CodedPictures(const Path& file) {
    return static_cast<int>(referee::Probe(file, "-select_streams v -show_packets").size());
}

int DecodedPictures(const Path& file) {
    const auto streams = referee::Probe(file, "-count_frames -select_streams v -show_streams");
    return streams.empty() ? -1 : std::stoi(streams.front().at("nb_read_frames"));
}

// ---------------------------------------------------------------------------------------------------------------
// The rows

struct Row {
    const char* name;
    Pin (*pin)();
    int width = 640;
    int height = 360;
    double frameRate = 30;
    int64_t bitRate = 1'000'000;
    int pictures = 60;
    const char* file = "h264";
    int namedLevel = 0;             ///< The level the caller names, which is written as named; 0 for the encoder's own.
    const char* refusal = nullptr;  ///< What the hint of a refusal holds.
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

Pin H264(std::initializer_list<std::pair<const char*, int64_t>> settings) {
    const Pin pin = Video(KST_STREAM_TYPE_H264);
    for (const auto& [name, value] : settings) pin.Param((std::string("ENCODER_H264_") + name).c_str(), value);
    return pin;
}

Pin Vc1() {
    return Video(KST_STREAM_TYPE_VC1);
}

// A picture of moving detail, at the row's size and rate.
Path Source(const Row& row) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", row.frameRate);
    const std::string name = std::to_string(row.width) + "x" + std::to_string(row.height) + "-" + rate + "-" +
                             std::to_string(row.pictures) + ".mp4";
    return referee::Fixture(name, "-f lavfi -i \"testsrc2=size=" + std::to_string(row.width) + "x" +
                                      std::to_string(row.height) + ":rate=" + rate + "\" -frames:v " +
                                      std::to_string(row.pictures) +
                                      " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 10");
}

const Row kH264Rows[] = {
    // B frames, some of them references, in a transport stream: the reordering is said in the VUI.
    {.name = "b3_referenced",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 3}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     .file = "ts"},
    {.name = "b14_referenced",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 14}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     .pictures = 120,
     .file = "ts"},
    {.name = "b16_referenced",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 16}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     .pictures = 150,
     .file = "ts"},
    {.name = "b2", .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 2}}); }, .file = "ts"},
    // The level takes the bit rate, and the frame size and rate, beyond what level 3 and 5.1 hold.
    {.name = "rate_beyond_level_3",
     .pin = [] { return H264({{"PROFILE_IDC", 77}}); },
     .bitRate = 12'000'000,
     .pictures = 30},
    {.name = "720p_at_25_mbit",
     .pin = [] { return H264({}); },
     .width = 1280,
     .height = 720,
     .bitRate = 25'000'000,
     .pictures = 20},
    {.name = "4096x2304",
     .pin = [] { return H264({}); },
     .width = 4096,
     .height = 2304,
     .bitRate = 30'000'000,
     .pictures = 3},
    // Slices within the level's limit, and beyond it.
    {.name = "slices_at_the_limit",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 61}}); },
     .pictures = 6},
    {.name = "slices_beyond_the_limit",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 2000}}); },
     .pictures = 6,
     .refusal = "A picture holds at most 61 slices at level 3 with 640x360 frames at 30 a second"},
    {.name = "slices_beyond_a_named_level",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 100}, {"LEVEL_IDC", 31}}); },
     .pictures = 6,
     .refusal = "at most 60 slices at level 3.1"},
    // A level the caller names is written as named, and the B frames keep the references they need.
    {.name = "named_level_1_with_b_frames",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"LEVEL_IDC", 10}, {"NUM_B_FRAMES", 2}}); },
     .pictures = 30,
     .namedLevel = 10},
    {.name = "named_level_4_1",
     .pin = [] { return H264({{"PROFILE_IDC", 77}, {"LEVEL_IDC", 41}}); },
     .pictures = 10,
     .namedLevel = 41},
};

// The least level of Table A-1 whose frame size, macroblock rate, bit rate and decoded picture buffer hold the
// stream; 0 if none does.
int LeastH264Level(int64_t frameMbs, double frameRate, int64_t bitRate, int profile, int64_t dpbFrames) {
    for (const H264Level& level : kH264Levels) {
        const bool holds = frameMbs <= level.maxFs && frameMbs * frameRate <= static_cast<double>(level.maxMbps) &&
                           bitRate <= level.maxBr * BitRateFactor(profile) && dpbFrames * frameMbs <= level.maxDpbMbs;
        if (holds) return level.idc;
    }
    return 0;
}

const H264Level& LevelOf(int idc) {
    return *std::ranges::find(kH264Levels, idc, &H264Level::idc);
}

void CheckH264(const Row& row, const Path& stream) {
    const Trace trace = referee::TraceHeaders(stream);
    const int profile = First(trace, "profile_idc");
    const int levelIdc = First(trace, "level_idc");
    ASSERT_NE(std::ranges::find(kH264Levels, levelIdc, &H264Level::idc), std::end(kH264Levels)) << levelIdc;
    const H264Level& level = LevelOf(levelIdc);
    const int64_t frameMbs = int64_t{First(trace, "pic_width_in_mbs_minus1") + 1} *
                             (First(trace, "pic_height_in_map_units_minus1") + 1) *
                             (2 - First(trace, "frame_mbs_only_flag"));
    const int references = First(trace, "max_num_ref_frames");
    const bool hasB = std::ranges::any_of(Values(trace, "slice_type"), [](int type) { return type % 5 == 1; });

    // E.2.1: with B frames, the reordering and the buffer that it takes, which a decoder cannot otherwise know.
    const int buffering = First(trace, "max_dec_frame_buffering");
    if (hasB) {
        EXPECT_GE(references, 2);
        EXPECT_EQ(First(trace, "bitstream_restriction_flag"), 1);
        EXPECT_GE(First(trace, "max_num_reorder_frames"), MeasuredReordering(stream));
        EXPECT_GE(buffering, references);
        EXPECT_GE(buffering, First(trace, "max_num_reorder_frames"));
    }
    if (row.namedLevel != 0) {
        EXPECT_EQ(levelIdc, row.namedLevel);
        return;
    }
    // Annex A: the level holds the stream, and no lower one does.
    const int64_t dpbFrames = std::max(references, buffering);
    const int64_t bitRate = std::llround(static_cast<double>(row.bitRate));
    EXPECT_EQ(levelIdc, LeastH264Level(frameMbs, row.frameRate, bitRate, profile, dpbFrames));
    if (level.sliceRate != 0 && profile != 66) {
        const auto mostSlices =
            static_cast<size_t>(static_cast<double>(level.maxMbps) / (row.frameRate * level.sliceRate));
        const std::vector<int> firsts = Values(trace, "first_mb_in_slice");
        size_t slices = 0;
        for (size_t index = 0; index < firsts.size(); ++index) {
            slices = firsts[index] == 0 ? 1 : slices + 1;
            EXPECT_LE(slices, mostSlices) << "in picture " << index;
        }
    }
}

class H264Levels : public testing::TestWithParam<Row> {};

TEST_P(H264Levels, HoldTheStreamAndEveryPictureDecodes) {
    const Row& row = GetParam();
    const Pin output = row.pin().Bitrate(static_cast<int32_t>(row.bitRate));
    const Socket input = Socket::File(Source(row));
    const Socket target = Socket::NewFile(std::string(row.name) + "." + row.file).Add(output);
    if (row.refusal != nullptr) {
        const Error error = ErrorOf(input, target);
        EXPECT_NE(error, Error{});
        EXPECT_THAT(error.hint, testing::HasSubstr(row.refusal));
        return;
    }
    const Path stream = Convert(input, target);
    EXPECT_EQ(referee::Complaints(stream), "");
    EXPECT_EQ(DecodedPictures(stream), row.pictures);
    CheckH264(row, stream);
}

INSTANTIATE_TEST_SUITE_P(Rows, H264Levels, testing::ValuesIn(kH264Rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The presets of B frames: Blu-ray's 1080 lines and Wi-Fi's.
TEST(H264Levels, PresetsWithBFramesSayTheirReordering) {
    for (const char* preset :
         {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, KST_PRESET_WIFI_WIDE_H264_1920X1080_30P_11000K_AAC_128K}) {
        SCOPED_TRACE(preset);
        const Row row{.name = "preset", .width = 1920, .height = 1080, .frameRate = 24, .pictures = 30};
        const Path stream = Convert(Socket::File(Source(row)), Socket::Preset(preset, "out"));
        EXPECT_EQ(referee::Complaints(stream), "");
        EXPECT_EQ(DecodedPictures(stream), CodedPictures(stream));
        const Trace trace = referee::TraceHeaders(stream);
        EXPECT_EQ(First(trace, "bitstream_restriction_flag"), 1);
        EXPECT_GE(First(trace, "max_num_reorder_frames"), MeasuredReordering(stream));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// VC-1

// LEVEL of the first sequence header of the advanced profile (SMPTE 421M, 6.1.2); -1 if there is none.
int Vc1LevelOf(const Bytes& file) {
    for (size_t i = 0; i + 4 < file.size(); ++i) {
        if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 1 && file[i + 3] == 0x0F) return file[i + 4] >> 3 & 7;
    }
    return -1;
}

int LeastVc1Level(int64_t frameMbs, double frameRate, int64_t bitRate) {
    for (const Vc1Level& level : kVc1AdvancedLevels) {
        if (frameMbs <= level.maxFrameMbs && frameMbs * frameRate <= static_cast<double>(level.maxMbps) &&
            bitRate <= level.maxBitRate) {
            return level.level;
        }
    }
    return -1;
}

// A VC-1 row at 8 Mbit/s: the rows differ in size and picture rate, which the level must take.
constexpr Row Vc1Row(const char* name, int width, int height, double frameRate, int pictures,
                     const char* refusal = nullptr) {
    return {.name = name,
            .pin = Vc1,
            .width = width,
            .height = height,
            .frameRate = frameRate,
            .bitRate = 8'000'000,
            .pictures = pictures,
            .file = "vc1",
            .refusal = refusal};
}

const Row kVc1Rows[] = {
    Vc1Row("720p60", 1280, 720, 60, 6),
    Vc1Row("1080p30", 1920, 1080, 30, 4),
    Vc1Row("1080p60", 1920, 1080, 60, 4),
    Vc1Row("4096x2160", 4096, 2160, 30, 2, "VC-1's advanced profile codes at most 16384 macroblocks a frame"),
};

class Vc1Levels : public testing::TestWithParam<Row> {};

TEST_P(Vc1Levels, TakeThePictureRate) {
    const Row& row = GetParam();
    const Socket input = Socket::File(Source(row));
    const Socket target = Socket::NewFile(std::string(row.name) + "." + row.file)
                              .Type(KST_STREAM_TYPE_VC1)
                              .Add(row.pin().Bitrate(static_cast<int32_t>(row.bitRate)));
    if (row.refusal != nullptr) {
        const Error error = ErrorOf(input, target);
        EXPECT_NE(error, Error{});
        EXPECT_THAT(error.hint, testing::HasSubstr(row.refusal));
        return;
    }
    const Path stream = Convert(input, target);
    EXPECT_EQ(referee::Complaints(stream), "");
    EXPECT_EQ(DecodedPictures(stream), row.pictures);
    const int64_t frameMbs = int64_t{(row.width + 15) / 16} * ((row.height + 15) / 16);
    EXPECT_EQ(Vc1LevelOf(ReadFile(stream)), LeastVc1Level(frameMbs, row.frameRate, row.bitRate));
}

INSTANTIATE_TEST_SUITE_P(Rows, Vc1Levels, testing::ValuesIn(kVc1Rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
