// Each encoder's streams held to their own standard's rules, at the rates, sizes and levels that docs/parameters.md
// gives: every stream is decoded by ffmpeg, its headers are read back by ffmpeg's trace of them, and a checker of
// our own holds them to the standard's limits. A row names the output pin, the source, the rate, the size and the
// checks; an encoder's rows are added to `kRows`, and its checks beside the others.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr double kPictureRate = 25;

// ---------------------------------------------------------------------------------------------------------------
// Sources

struct Source {
    const char* name;
    const char* filter;  ///< ffmpeg's lavfi graph, at 640x360 unless the row scales it.
    int frames;
};

// A picture of fine detail that moves all the time, and film grain, which no prediction removes.
constexpr Source kMandelbrot = {"mandelbrot", "mandelbrot=size=640x360:rate=25", 300};
constexpr Source kGrain = {"grain", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", 150};
constexpr Source kShortGrain = {"short-grain", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", 25};

Path SourceFile(const Source& source) {
    return referee::Fixture(std::string(source.name) + ".mp4",
                            std::string("-f lavfi -i \"") + source.filter + "\" -frames:v " +
                                std::to_string(source.frames) +
                                " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 4");
}

// ---------------------------------------------------------------------------------------------------------------
// MPEG-1 and MPEG-2 video, read by a small parser for the byte positions that ffmpeg's trace does not give

struct CodedPicture {
    size_t firstByte = 0;     ///< Of the headers before it that a decoder removes with it.
    size_t startCodeEnd = 0;  ///< Just past the last byte of its picture_start_code.
    size_t end = 0;           ///< Where the next picture's headers, or the sequence_end_code, begin.
    int type = 0;
    int vbvDelay = 0;
};

struct VideoSequence {
    int64_t bitRate = 0;     ///< In bit/s, with the extension.
    int64_t bufferSize = 0;  ///< vbv_buffer_size with the extension, in units of 16384 bits.
    std::vector<CodedPicture> pictures;
};

VideoSequence ParseVideo(const Bytes& stream) {
    VideoSequence sequence;
    constexpr size_t kNone = SIZE_MAX;
    size_t pendingHeaders = kNone;  // Where the headers before the next picture begin.
    const auto closePicture = [&](size_t at) {
        if (!sequence.pictures.empty() && sequence.pictures.back().end == 0) sequence.pictures.back().end = at;
    };
    for (size_t i = 0; i + 12 <= stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
        const uint8_t code = stream[i + 3];
        const uint8_t* p = &stream[i + 4];
        if (code == 0xB3 || code == 0xB8) {
            closePicture(i);
            if (pendingHeaders == kNone) pendingHeaders = i;
            if (code == 0xB3) {
                sequence.bitRate = (int64_t{p[4]} << 10 | p[5] << 2 | p[6] >> 6) * 400;
                sequence.bufferSize = (p[6] & 0x1F) << 5 | p[7] >> 3;
            }
        } else if (code == 0xB5 && p[0] >> 4 == 1) {  // sequence_extension
            sequence.bitRate += ((int64_t{p[2] & 0x1F} << 7 | p[3] >> 1) << 18) * 400;
            sequence.bufferSize += int64_t{p[4]} << 10;
        } else if (code == 0x00) {
            closePicture(i);
            CodedPicture picture;
            picture.firstByte = pendingHeaders == kNone ? i : pendingHeaders;
            picture.startCodeEnd = i + 4;
            picture.type = p[1] >> 3 & 7;
            picture.vbvDelay = (p[1] & 7) << 13 | p[2] << 5 | p[3] >> 3;
            sequence.pictures.push_back(picture);
            pendingHeaders = kNone;
        } else if (code == 0xB7) {
            closePicture(i);
        }
    }
    closePicture(stream.size());
    return sequence;
}

// ISO/IEC 13818-2, Annex C (and ISO/IEC 11172-2, Annex D, alike), at a constant rate: bits enter the buffer at R
// from the first byte on; picture n and the headers before it leave at once, vbv_delay after the last byte of its
// picture_start_code entered; pictures leave one picture period apart. Underflow: a picture not whole when it
// leaves; overflow: more than vbv_buffer_size bits in the buffer.
struct BufferFindings {
    int unspecifiedDelays = 0;
    int underflows = 0;
    int overflows = 0;
    int unevenRemovals = 0;
};

BufferFindings CheckConstantRateBuffer(const VideoSequence& sequence) {
    constexpr double kClock = 90000;
    constexpr double kTolerance = 2 / kClock;  // vbv_delay is rounded down to a whole tick.
    BufferFindings findings;
    const auto rate = static_cast<double>(sequence.bitRate);
    const double size = static_cast<double>(sequence.bufferSize) * 16384;
    std::optional<double> lastRemoval;
    for (const CodedPicture& picture : sequence.pictures) {
        if (picture.vbvDelay == 0xFFFF) {
            ++findings.unspecifiedDelays;
            continue;
        }
        const double removal = 8.0 * static_cast<double>(picture.startCodeEnd) / rate + picture.vbvDelay / kClock;
        if (8.0 * static_cast<double>(picture.end) / rate > removal + kTolerance) ++findings.underflows;
        if (rate * removal - 8.0 * static_cast<double>(picture.firstByte) > size + rate * kTolerance)
            ++findings.overflows;
        if (lastRemoval && std::abs(removal - *lastRemoval - 1 / kPictureRate) > kTolerance) ++findings.unevenRemovals;
        lastRemoval = removal;
    }
    return findings;
}

// ISO/IEC 13818-2, Table 8-13 (Main profile; Simple profile takes the Main level's row), with the picture rates of
// Table 8-12 and the vertical f_code of Table 8-8, by profile_and_level_indication's level code.
struct Mpeg2Level {
    const char* name;
    int width;
    int height;
    double pictureRate;
    int64_t lumaRate;
    int64_t bitRate;
    int64_t bufferSize;  ///< In units of 16384 bits.
};

const std::map<int, Mpeg2Level> kMpeg2Levels = {
    {10, {"Low", 352, 288, 30, 3'041'280, 4'000'000, 29}},
    {8, {"Main", 720, 576, 30, 10'368'000, 15'000'000, 112}},
    {6, {"High-1440", 1440, 1152, 60, 47'001'600, 60'000'000, 448}},
    {4, {"High", 1920, 1152, 60, 62'668'800, 80'000'000, 597}},
};

int First(const std::map<std::string, std::string>& trace, const std::string& element) {
    const auto found = trace.find(element);
    if (found == trace.end()) throw std::runtime_error("no " + element + " in the trace");
    return std::stoi(found->second);
}

std::vector<int> All(const std::map<std::string, std::string>& trace, const std::string& element) {
    std::vector<int> values;
    std::istringstream list(trace.contains(element) ? trace.at(element) : "");
    for (int value = 0; list >> value;) values.push_back(value);
    return values;
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

struct Row;
/// Looks at the stream that the row's job made; the row has been decoded before.
using Check = std::function<void(const Row& row, const Path& stream)>;

struct Row {
    const char* name;
    std::function<Pin()> pin;  ///< The output pin, without rate or size.
    Source source;
    int32_t bitRate;
    int width;
    int height;
    std::vector<Check> checks;
    const char* refusal = nullptr;  ///< A job that must fail: the words its error's hint holds.

    friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

Pin Mpeg1(int groupSize) {
    return Video(KST_STREAM_TYPE_MPEG1_VIDEO).Param(KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, groupSize);
}

Pin Mpeg2(int groupSize, bool constant = true) {
    Pin pin = Video(KST_STREAM_TYPE_MPEG2_VIDEO).Param(KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE, groupSize);
    if (constant) pin.Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
    return pin;
}

// No I picture is left out: in presentation order, one comes at least every `groupSize` pictures.
Check KeyPicturesEvery(int groupSize) {
    return [groupSize](const Row& row, const Path& stream) {
        const std::string types = referee::PictureTypes(stream);
        ASSERT_EQ(std::ssize(types), row.source.frames);
        size_t last = 0;
        int longest = 0;
        int count = 0;
        for (size_t at = 0; at < types.size(); ++at) {
            if (types[at] != 'I') continue;
            longest = std::max(longest, static_cast<int>(at - last));
            last = at;
            ++count;
        }
        longest = std::max(longest, static_cast<int>(types.size() - last));
        EXPECT_LE(longest, groupSize) << types;
        EXPECT_GE(count, row.source.frames / groupSize) << types;
    };
}

// The buffer of a constant rate, as its own vbv_delay values schedule it: never empty, never over full.
void ConstantRateBuffer(const Row& row, const Path& stream) {
    const VideoSequence sequence = ParseVideo(ReadFile(stream));
    ASSERT_EQ(std::ssize(sequence.pictures), row.source.frames);
    const BufferFindings findings = CheckConstantRateBuffer(sequence);
    EXPECT_EQ(findings.unspecifiedDelays, 0);
    EXPECT_EQ(findings.underflows, 0);
    EXPECT_EQ(findings.overflows, 0);
    EXPECT_EQ(findings.unevenRemovals, 0);
    EXPECT_LE(std::abs(static_cast<double>(sequence.bitRate - row.bitRate)), 400);
}

// A variable rate says so in every picture (Annex C.2): no picture has a vbv_delay of its own.
void VariableRateDelays(const Row& row, const Path& stream) {
    const VideoSequence sequence = ParseVideo(ReadFile(stream));
    ASSERT_EQ(std::ssize(sequence.pictures), row.source.frames);
    EXPECT_EQ(CheckConstantRateBuffer(sequence).unspecifiedDelays, row.source.frames);
}

// MPEG-2's profile and level, read back by ffmpeg, hold the stream's size, rates and buffer; and the parser above
// reads what ffmpeg reads.
void Mpeg2LevelHolds(const Row& row, const Path& stream) {
    const auto trace = referee::TraceHeaders(stream);
    const int indication = First(trace, "profile_and_level_indication");
    const int profile = indication >> 4 & 7;
    EXPECT_TRUE(profile == 4 || profile == 5) << indication;  // Main or Simple
    ASSERT_TRUE(kMpeg2Levels.contains(indication & 15)) << indication;
    const Mpeg2Level& level = kMpeg2Levels.at(indication & 15);
    SCOPED_TRACE(level.name);

    const VideoSequence sequence = ParseVideo(ReadFile(stream));
    const int64_t bufferSize =
        First(trace, "vbv_buffer_size_value") + (int64_t{First(trace, "vbv_buffer_size_extension")} << 10);
    EXPECT_EQ(bufferSize, sequence.bufferSize);
    EXPECT_EQ((First(trace, "bit_rate_value") + (int64_t{First(trace, "bit_rate_extension")} << 18)) * 400,
              sequence.bitRate);
    std::vector<int> delays;
    for (const CodedPicture& picture : sequence.pictures) delays.push_back(picture.vbvDelay);
    EXPECT_EQ(All(trace, "vbv_delay"), delays);

    EXPECT_LE(row.width, level.width);
    EXPECT_LE(row.height, level.height);
    EXPECT_LE(kPictureRate, level.pictureRate);
    EXPECT_LE(static_cast<int64_t>(row.width * row.height * kPictureRate), level.lumaRate);
    EXPECT_LE(sequence.bitRate, level.bitRate);
    EXPECT_LE(bufferSize, level.bufferSize);
    // Not the lowest level that holds the stream, but one that does; a row that asks for more than the least.
    EXPECT_GE(sequence.bitRate, row.bitRate - 400);
}

// The least level that holds the stream, by its code in profile_and_level_indication.
Check Mpeg2LevelIs(int code) {
    return [code](const Row&, const Path& stream) {
        EXPECT_EQ(First(referee::TraceHeaders(stream), "profile_and_level_indication") & 15, code);
    };
}

// ISO/IEC 11172-2, 2.4.3.2: a stream that says it keeps the constrained parameters keeps them.
void Mpeg1Constraints(const Row& row, const Path& stream) {
    const VideoSequence sequence = ParseVideo(ReadFile(stream));
    const Bytes bytes = ReadFile(stream);
    ASSERT_GE(bytes.size(), 12u);
    if ((bytes[11] >> 2 & 1) == 0) return;
    const int macroblocks = (row.width + 15) / 16 * ((row.height + 15) / 16);
    EXPECT_LE(row.width, 768);
    EXPECT_LE(row.height, 576);
    EXPECT_LE(macroblocks, 396);
    EXPECT_LE(macroblocks * kPictureRate, 396 * 25);
    EXPECT_LE(sequence.bufferSize, 20);
    EXPECT_LE(sequence.bitRate, 1'856'000);
}

// H.263 refreshes every `period` coded pictures: one that the rate control drops does not count, so a rate that
// drops most pictures does not make most of those that it keeps intra.
Check CodedKeyPicturesEvery(size_t period) {
    return [period](const Row&, const Path& stream) {
        const std::string types = referee::PictureTypes(stream);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.front(), 'I');
        EXPECT_LE(static_cast<size_t>(std::ranges::count(types, 'I')), types.size() / period + 1) << types;
        size_t run = 0;
        size_t longest = 0;
        for (const char type : types) {
            run = type == 'I' ? 1 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, period) << types;
    };
}

// SMPTE 421M, 6.1.14.3, Table 7: the sample aspect of the advanced profile's display extension, as ffprobe reads it,
// and the display aspect that follows from it. Table 7's ratios (code 15 sends the two sizes, each less one):
//   1 1:1, 2 12:11, 3 10:11, 4 16:11, 5 40:33, 6 24:11, 7 20:11, 8 32:11, 9 80:33, 10 18:11, 11 15:11, 12 64:33,
//   13 160:99.
Check AspectIs(std::string sample, std::string display) {
    return [sample, display](const Row&, const Path& stream) {
        const referee::Record record = referee::Probe(stream).at(0);
        EXPECT_EQ(record.at("sample_aspect_ratio"), sample);
        EXPECT_EQ(record.at("display_aspect_ratio"), display);
    };
}

Pin H263() {
    return Video(KST_STREAM_TYPE_H263);
}

Pin Vc1(int ratioX, int ratioY) {
    return Video(KST_STREAM_TYPE_VC1).DisplayRatio(ratioX, ratioY);
}

// clang-format off
const std::vector<Row> kRows = {
    // MPEG-1 at a low rate: a group of 15 begins with its I picture, whatever the rate leaves for it.
    {"mpeg1_low", [] { return Mpeg1(15); }, kMandelbrot, 400'000, 640, 360,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg1Constraints}},
    {"mpeg1_constrained", [] { return Mpeg1(15); }, kGrain, 1'150'000, 352, 288,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg1Constraints}},
    {"mpeg1_no_b_pictures", [] { return Mpeg1(12).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 1); }, kMandelbrot,
     300'000, 352, 288, {KeyPicturesEvery(12), ConstantRateBuffer, Mpeg1Constraints}},
    // MPEG-2 at a constant rate, from the lowest that holds an I picture to the top of the levels; Main level is the
    // lowest that the encoder writes.
    {"mpeg2_250k", [] { return Mpeg2(15); }, kMandelbrot, 250'000, 640, 360,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_grain_250k", [] { return Mpeg2(15); }, kGrain, 250'000, 640, 360,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_1m", [] { return Mpeg2(12); }, kMandelbrot, 1'000'000, 640, 360,
     {KeyPicturesEvery(12), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_long_distance", [] { return Mpeg2(24).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 4); }, kMandelbrot,
     500'000, 640, 360, {KeyPicturesEvery(24), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_cif", [] { return Mpeg2(15); }, kGrain, 3'000'000, 352, 288,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_main_level", [] { return Mpeg2(15); }, kGrain, 15'000'000, 720, 576,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_high_1440_level", [] { return Mpeg2(15); }, kShortGrain, 40'000'000, 1280, 720,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(6)}},
    {"mpeg2_high_level", [] { return Mpeg2(15); }, kShortGrain, 80'000'000, 1920, 1080,
     {KeyPicturesEvery(15), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(4)}},
    {"mpeg2_variable", [] { return Mpeg2(15, false); }, kGrain, 4'000'000, 640, 360,
     {KeyPicturesEvery(15), VariableRateDelays, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    // Beyond the highest level, or beyond what the header counts: refused, naming it.
    {"mpeg2_beyond_high_level", [] { return Mpeg2(15); }, kShortGrain, 100'000'000, 1920, 1080, {}, "High level"},
    {"mpeg2_largest_rate", [] { return Mpeg2(15, false); }, kShortGrain, 2'147'483'647, 640, 360, {}, "High level"},
    {"mpeg1_beyond_bit_rate", [] { return Mpeg1(15); }, kShortGrain, 200'000'000, 1920, 1080, {},
     "at most 104856800 bit/s"},
    // MPEG-4 Visual has no interval of its own to set: an I-VOP every 90 pictures, the H.264 encoder's default.
    {"mpeg4_low", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 300'000, 640, 360,
     {KeyPicturesEvery(90)}},
    {"mpeg4_high", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 4'000'000, 1280, 720,
     {KeyPicturesEvery(90)}},
    // H.263 at rates that drop most pictures (the first ffmpeg's own H.263 cannot hold) and one that drops none.
    {"h263_cif_64k", H263, kMandelbrot, 64'000, 352, 288, {CodedKeyPicturesEvery(10)}},
    {"h263_qcif_32k", H263, kMandelbrot, 32'000, 176, 144, {CodedKeyPicturesEvery(10)}},
    {"h263_cif_1m", H263, kMandelbrot, 1'000'000, 352, 288, {KeyPicturesEvery(10)}},
    // VC-1 shows the display aspect asked, by Table 7's code or by the two sizes.
    {"vc1_480_wide", [] { return Vc1(16, 9); }, kShortGrain, 2'000'000, 720, 480, {AspectIs("32:27", "16:9")}},
    {"vc1_480_narrow", [] { return Vc1(4, 3); }, kShortGrain, 2'000'000, 720, 480, {AspectIs("8:9", "4:3")}},
    {"vc1_576_wide", [] { return Vc1(16, 9); }, kShortGrain, 2'000'000, 720, 576, {AspectIs("64:45", "16:9")}},
    {"vc1_576_narrow", [] { return Vc1(4, 3); }, kShortGrain, 2'000'000, 720, 576, {AspectIs("16:15", "4:3")}},
    {"vc1_cif_table_code", [] { return Vc1(4, 3); }, kShortGrain, 1'000'000, 352, 288, {AspectIs("12:11", "4:3")}},
    {"vc1_square", [] { return Vc1(3, 2); }, kShortGrain, 2'000'000, 720, 480, {AspectIs("1:1", "3:2")}},
};
// clang-format on

// A bare stream of the pin's type; those that have no extension of their own name their type.
Socket Target(const std::string& name, int32_t type) {
    switch (type) {
        case KST_STREAM_TYPE_MPEG1_VIDEO: return Socket::NewFile(name + ".m1v");
        case KST_STREAM_TYPE_MPEG2_VIDEO: return Socket::NewFile(name + ".m2v");
        case KST_STREAM_TYPE_MPEG4_VIDEO: return Socket::NewFile(name + ".m4v").Type(type);
        case KST_STREAM_TYPE_H263: return Socket::NewFile(name + ".h263").Type(type);
        case KST_STREAM_TYPE_VC1: return Socket::NewFile(name + ".vc1").Type(type);
        default: throw std::logic_error("no bare stream for this row's type");
    }
}

class StreamRules : public testing::TestWithParam<Row> {};

TEST_P(StreamRules, HoldsItsStandardsRules) {
    const Row& row = GetParam();
    const Pin output = row.pin().Bitrate(row.bitRate).Size(row.width, row.height).FrameRate(kPictureRate);
    const Socket input = Socket::File(SourceFile(row.source));
    const Socket target = Target(row.name, StreamInfo_streamType(output.Info())).Add(output);
    if (row.refusal) {
        const Error error = ErrorOf(input, target);
        EXPECT_NE(error, Error{});
        EXPECT_NE(error.hint.find(row.refusal), std::string::npos) << error;
        return;
    }
    const Path stream = Convert(input, target);
    EXPECT_EQ(referee::Complaints(stream), "");
    for (const Check& check : row.checks) check(row, stream);
}

INSTANTIATE_TEST_SUITE_P(Encoders, StreamRules, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
