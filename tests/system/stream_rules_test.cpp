// Each encoder's streams held to their own standard's rules, at the rates, sizes and levels that docs/parameters.md
// gives: every stream is decoded by ffmpeg, every picture that it codes, its headers are read back by ffmpeg's trace
// of them (or, where the trace does not reach, by a small parser here), and a checker of our own holds them to the
// standard's limits. A row names the output pin, the source, the rate, the size, where its key pictures come and the
// checks; an encoder's rows are added to `kRows`, and its checks beside the others.
#include <kestrune/presets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr double kPictureRate = 25;

// ---------------------------------------------------------------------------------------------------------------
// Sources

/// A span of the corpus's camera footage, in pictures at 25 a second, in a clip of scene cuts.
struct Shot {
    const char* file;
    int first;
    int count;
};

struct Source {
    const char* name;
    const char* filter;  ///< ffmpeg's lavfi graph, at 640x360 unless the row scales it; none for `Pattern`.
    int frames;
    const char* camera = nullptr;  ///< In place of the filter: the corpus's camera footage, at 640x360, from its start.
    std::span<const Shot> shots;   ///< In place of the filter: these shots one after another, at 640x272 and 25/s.
};

// A picture of fine detail that moves all the time, and film grain, which no prediction removes.
constexpr Source kMandelbrot = {"mandelbrot", "mandelbrot=size=640x360:rate=25", 300};
constexpr Source kGrain = {"grain", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", 150};
constexpr Source kShortGrain = {"short-grain", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", 25};
constexpr Source kMiddleGrain = {"middle-grain", "testsrc2=size=640x360:rate=25,noise=alls=40:allf=t", 75};
// At other picture rates, which their rows name.
constexpr Source kGrain30 = {"grain-30", "testsrc2=size=640x360:rate=30,noise=alls=40:allf=t", 60};
constexpr Source kGrain50 = {"grain-50", "testsrc2=size=640x360:rate=50,noise=alls=40:allf=t", 100};

// Camera footage at its own picture rate, which its rows name: 5 s and 10 s of the same 30 a second, and 8.8 s at 25.
constexpr Source kCamera5s = {"camera-5s", nullptr, 150, "sources/cactus_flower_720p30.h264"};
constexpr Source kCamera10s = {"camera-10s", nullptr, 300, "sources/cactus_flower_720p30.h264"};
constexpr Source kCamera25 = {"camera-25", nullptr, 221, "sources/motorway_540p25.mp4"};

// 10 s of scene cuts: five shots of 2 s, and two shots that cut back and forth every 1.2 to 2.4 s, between the key
// pictures.
constexpr const char* kFlower = "sources/flower_540p30.mp4";
constexpr const char* kCactus = "sources/cactus_flower_720p30.h264";
constexpr Shot kFiveShots[] = {{"sources/foreman_cif.mp4", 0, 50},
                               {kFlower, 0, 50},
                               {"sources/motorway_540p25.mp4", 0, 50},
                               {kCactus, 0, 50},
                               {"sources/street_1080p.h264", 0, 50}};
constexpr Shot kBackAndForth[] = {{kFlower, 0, 30},  {kCactus, 0, 55},  {kFlower, 30, 40},
                                  {kCactus, 55, 60}, {kFlower, 70, 33}, {kCactus, 115, 32}};
constexpr Source kShots = {"five-shots", nullptr, 250, nullptr, kFiveShots};
constexpr Source kCuts = {"cuts-back-and-forth", nullptr, 250, nullptr, kBackAndForth};

// A picture of moving detail made at the row's own size and picture rate.
constexpr Source Pattern(int frames) {
    return {"pattern", nullptr, frames};
}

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

// The first value of an element, which the stream must hold.
int First(const Trace& trace, const std::string& name) {
    const std::vector<int> values = Values(trace, name);
    if (values.empty()) throw std::runtime_error("no " + name + " in the trace");
    return values.front();
}

// The first value of an element that a stream may leave out; -1 where there is none.
int FirstIfAny(const Trace& trace, const std::string& name) {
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

// H.261 says no picture type, and ffmpeg calls each of its pictures P, warning that the first is no key frame. Its
// decoder's map of macroblock types shows which pictures it decoded all intra: those are the key pictures, in decoding
// order, which H.261's is. The probe decodes a few pictures too, in a decoder of its own: the one that decodes the most
// is ffmpeg's output.
std::string H261PictureTypes(const Path& stream) {
    const ProcessResult result =
        Run("ffmpeg -nostdin -nostats -hide_banner -threads 1 -debug mb_type -i " + Quote(stream) + " -f null -");
    std::map<std::string, std::string> types;  // By decoder.
    std::map<std::string, bool> intra;         // Of each decoder's last picture so far.
    for (const std::string& line : Split(result.errors, '\n')) {
        const size_t end = line.find("] ");
        if (!line.starts_with("[h261 @ ") || end == std::string::npos) continue;
        const std::string decoder = line.substr(0, end);
        if (line.find("New frame, type:", end) != std::string::npos) {
            if (intra.contains(decoder)) types[decoder] += intra[decoder] ? 'I' : 'P';
            intra[decoder] = true;
            continue;
        }
        if (!intra.contains(decoder) || line.find(':', end) != std::string::npos) continue;  // Not a row of the map.
        std::istringstream cells(line.substr(end + 2));
        for (std::string cell; cells >> cell;) intra[decoder] = intra[decoder] && cell.front() == 'i';
    }
    std::string most;
    for (const auto& [decoder, last] : intra) {
        const std::string all = types[decoder] + (last ? 'I' : 'P');
        if (all.size() > most.size()) most = all;
    }
    return most;
}

// ffmpeg's complaints of the stream, but for the one that it makes of every H.261 stream.
std::string Complaints(const Path& stream, int32_t type) {
    std::string heard;
    for (const std::string& line : Split(referee::Complaints(stream), '\n')) {
        const bool everyH261 = type == KST_STREAM_TYPE_H261 && line.ends_with("warning: first frame is no keyframe");
        if (!line.empty() && !everyH261) heard += line + "\n";
    }
    return heard;
}

// ---------------------------------------------------------------------------------------------------------------
// MPEG-1 and MPEG-2 video, read by a small parser for the byte positions that ffmpeg's trace does not give

struct CodedPicture {
    size_t firstByte = 0;     ///< Of the headers before it that a decoder removes with it.
    size_t startCodeEnd = 0;  ///< Just past the last byte of its picture_start_code.
    size_t end = 0;           ///< Where the next picture's headers, or the sequence_end_code, begin.
    int type = 0;
    int vbvDelay = 0;
    int largestFCode = 0;  ///< Of MPEG-1's forward_f_code and backward_f_code, where the type has them.
};

struct VideoSequence {
    int width = 0;
    int height = 0;
    int pictureRateCode = 0;
    bool constrainedParameters = false;  ///< MPEG-1's flag.
    int64_t bitRate = 0;                 ///< In bit/s, with the extension.
    int64_t bufferSize = 0;              ///< vbv_buffer_size with the extension, in units of 16384 bits.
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
                sequence.width = p[0] << 4 | p[1] >> 4;
                sequence.height = (p[1] & 15) << 8 | p[2];
                sequence.pictureRateCode = p[3] & 15;
                sequence.bitRate = (int64_t{p[4]} << 10 | p[5] << 2 | p[6] >> 6) * 400;
                sequence.bufferSize = (p[6] & 0x1F) << 5 | p[7] >> 3;
                sequence.constrainedParameters = (p[7] >> 2 & 1) != 0;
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
            // ISO/IEC 11172-2, 2.4.2.5: a P or B picture's full_pel_forward_vector and forward_f_code follow, then a
            // B picture's backward pair.
            if (picture.type == 2 || picture.type == 3) picture.largestFCode = (p[3] & 3) << 1 | p[4] >> 7;
            if (picture.type == 3) picture.largestFCode = std::max(picture.largestFCode, p[4] >> 3 & 7);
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

BufferFindings CheckConstantRateBuffer(const VideoSequence& sequence, double pictureRate) {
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
        if (lastRemoval && std::abs(removal - *lastRemoval - 1 / pictureRate) > kTolerance) ++findings.unevenRemovals;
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

// ---------------------------------------------------------------------------------------------------------------
// H.263, H.261 and VP8 headers, which ffmpeg's trace does not show

// The bits from a given bit of a stream on; past its end it reads zeros, and says so.
class HeaderBits {
public:
    HeaderBits(const Bytes& bytes, size_t bit) : bytes_(bytes), bit_(bit) {}

    uint32_t Read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++bit_) {
            const size_t byte = bit_ / 8;
            overrun_ = overrun_ || byte >= bytes_.size();
            value = value << 1 | (byte < bytes_.size() ? bytes_[byte] >> (7 - bit_ % 8) & 1 : 0);
        }
        return value;
    }
    bool Overrun() const { return overrun_; }

private:
    const Bytes& bytes_;
    size_t bit_;
    bool overrun_ = false;
};

// ITU-T H.263, Table 1 and 5.1.3: sub-QCIF, QCIF, CIF, 4CIF and 16CIF are source formats 1 to 5; any other size is
// a custom one (6), which only PLUSPTYPE can say.
uint32_t H263SourceFormat(int width, int height) {
    constexpr std::pair<int, int> kSizes[] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    const auto found = std::ranges::find(kSizes, std::pair(width, height));
    return found == std::end(kSizes) ? 6 : static_cast<uint32_t>(found - std::begin(kSizes)) + 1;
}

// ---------------------------------------------------------------------------------------------------------------
// Rows

struct Row;
/// Looks at the stream that the row's job made; the row has been decoded before.
using Check = std::function<void(const Row& row, const Path& stream)>;

/// Where the key pictures of a row must come, in presentation order: the first picture is one, and no run without
/// one is longer than `most` pictures; with `exact`, they come at the multiples of `most` and nowhere else.
struct KeyRule {
    int most = 0;
    bool exact = false;
};

struct Row {
    const char* name;
    std::function<Pin()> pin;  ///< The output pin, without rate or size.
    Source source;
    int64_t bitRate;
    int width;
    int height;
    KeyRule keys;
    std::vector<Check> checks;
    const char* refusal = nullptr;  ///< A job that must fail: the words its error's hint holds.
    double pictureRate = kPictureRate;
    const char* file = nullptr;    ///< The output's extension, where not the bare stream of the pin's type.
    const char* preset = nullptr;  ///< A preset that makes the output in place of the pin.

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

// Every row: ffmpeg decodes each picture that the stream codes (whether each picture of the source is coded is the
// row's own check, as encoders that skip pictures at low rates and presets of another picture rate code fewer or
// more), and the key pictures come where the row asks.
void EveryPictureAndItsKeys(const Row& row, const Path& stream, int32_t type) {
    const std::string types = type == KST_STREAM_TYPE_H261 ? H261PictureTypes(stream) : referee::PictureTypes(stream);
    EXPECT_EQ(std::ssize(types), CodedPictures(stream)) << "pictures decoded of those coded";
    ASSERT_FALSE(types.empty());
    ASSERT_GT(row.keys.most, 0) << "a row that makes a stream says where its key pictures come";
    if (row.keys.exact) {
        std::string expected;
        for (size_t at = 0; at < types.size(); ++at) expected += at % row.keys.most == 0 ? 'I' : '-';
        std::string found = types;
        std::ranges::replace_if(found, [](char type) { return type != 'I'; }, '-');
        EXPECT_EQ(found, expected) << types;
        return;
    }
    EXPECT_EQ(types.front(), 'I') << types;
    size_t last = 0;
    size_t longest = 0;
    for (size_t at = 0; at < types.size(); ++at) {
        if (types[at] != 'I') continue;
        longest = std::max(longest, at - last);
        last = at;
    }
    longest = std::max(longest, types.size() - last);
    EXPECT_LE(longest, static_cast<size_t>(row.keys.most)) << types;
}

// ISO/IEC 13818-2, 6.1.1.7 (and ISO/IEC 11172-2, 2.4.1): groups of `groupSize` pictures with an anchor every
// `anchorDistance`, as asked, in presentation order: an I picture at each group's start, P pictures at the other
// anchors and B pictures between; the pictures after the stream's last anchor, which no later one can follow, may be
// coded as anchors. Where prediction fails (film grain), an anchor that would code more than half its macroblocks as
// intra is an I picture, which may start a group: with `intraAnchors` the anchors are only held to their places.
Check GroupsOf(int groupSize, int anchorDistance, bool intraAnchors = false) {
    return [groupSize, anchorDistance, intraAnchors](const Row&, const Path& stream) {
        const std::string types = referee::PictureTypes(stream);
        std::string expected;
        for (size_t at = 0; at < types.size(); ++at) {
            const bool anchor = at % anchorDistance == 0;
            const bool intra = at % groupSize == 0 || (anchor && intraAnchors && types[at] == 'I');
            expected += intra ? 'I' : anchor ? 'P' : 'B';
        }
        for (size_t at = expected.find_last_not_of('B') + 1; at < types.size(); ++at) {
            if (types[at] == 'P' || (intraAnchors && types[at] == 'I')) expected[at] = types[at];
        }
        if (intraAnchors) {
            for (size_t at = 0; at < types.size(); ++at) {
                if (expected[at] == 'I' && types[at] == 'P') expected[at] = 'P';  // A group started at an intra anchor.
            }
        }
        EXPECT_EQ(types, expected);
    };
}

// The buffer of a constant rate, as its own vbv_delay values schedule it: never empty, never over full.
void ConstantRateBuffer(const Row& row, const Path& stream) {
    const VideoSequence sequence = ParseVideo(ReadFile(stream));
    ASSERT_EQ(std::ssize(sequence.pictures), row.source.frames);
    const BufferFindings findings = CheckConstantRateBuffer(sequence, row.pictureRate);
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
    EXPECT_EQ(CheckConstantRateBuffer(sequence, row.pictureRate).unspecifiedDelays, row.source.frames);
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
    EXPECT_EQ(Values(trace, "vbv_delay"), delays);

    EXPECT_LE(row.width, level.width);
    EXPECT_LE(row.height, level.height);
    EXPECT_LE(row.pictureRate, level.pictureRate);
    EXPECT_LE(static_cast<int64_t>(row.width * row.height * row.pictureRate), level.lumaRate);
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

// ISO/IEC 11172-2, 2.4.3.2: constrained_parameters_flag is 1 exactly when the stream keeps the constrained
// parameters: at most 768 pels a line, 576 lines, 396 macroblocks, 396 x 25 macroblocks and 30 pictures a second, a
// vbv_buffer_size of 20, a bit_rate of 4640 (x 400 bit/s) and f_codes of 4. `flag` is the side of the limits on which
// the row lies.
Check Mpeg1Constrained(bool flag) {
    return [flag](const Row& row, const Path& stream) {
        // Table 2-D.4's picture_rate codes 1 to 8.
        constexpr double kPictureRates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
        const VideoSequence sequence = ParseVideo(ReadFile(stream));
        ASSERT_FALSE(sequence.pictures.empty());
        EXPECT_EQ(sequence.width, row.width);
        EXPECT_EQ(sequence.height, row.height);
        ASSERT_TRUE(sequence.pictureRateCode >= 1 && sequence.pictureRateCode <= 8) << sequence.pictureRateCode;
        const double rate = kPictureRates[sequence.pictureRateCode];
        EXPECT_NEAR(rate, row.pictureRate, 0.01);

        const int macroblocks = (sequence.width + 15) / 16 * ((sequence.height + 15) / 16);
        int largestFCode = 0;
        for (const CodedPicture& picture : sequence.pictures)
            largestFCode = std::max(largestFCode, picture.largestFCode);
        // A variable rate (every vbv_delay 0xFFFF, 2.4.3.4) has no greatest rate to keep within the limit.
        const bool variable =
            CheckConstantRateBuffer(sequence, rate).unspecifiedDelays == std::ssize(sequence.pictures);
        const bool keeps = sequence.width <= 768 && sequence.height <= 576 && macroblocks <= 396 &&
                           macroblocks * rate <= 396 * 25 + 0.5 && rate <= 30 && sequence.bufferSize <= 20 &&
                           sequence.bitRate <= 1'856'000 && !variable && largestFCode <= 4;
        EXPECT_EQ(sequence.constrainedParameters, keeps)
            << sequence.width << "x" << sequence.height << " at " << rate << ", buffer " << sequence.bufferSize << ", "
            << sequence.bitRate << " bit/s, f_code " << largestFCode;
        EXPECT_EQ(sequence.constrainedParameters, flag);
    };
}

// H.263 refreshes every 10 coded pictures: one that the rate control drops does not count, so a rate that drops most
// pictures does not make most of those that it keeps intra.
void FewKeyPictures(const Row& row, const Path& stream) {
    const std::string types = referee::PictureTypes(stream);
    const auto period = static_cast<size_t>(row.keys.most);
    EXPECT_LE(static_cast<size_t>(std::ranges::count(types, 'I')), types.size() / period + 1) << types;
}

// ITU-T H.263, 5.1: every picture header says the row's size, by PTYPE's source format, or by PLUSPTYPE's (and then
// with CPFMT for a custom size), which UFEP brings in every INTRA picture (5.1.4.1); the bits that 5.1.3, 5.1.4.2 and
// 5.1.4.3 fix hold.
void H263Headers(const Row& row, const Path& stream) {
    const Bytes bytes = ReadFile(stream);
    const uint32_t format = H263SourceFormat(row.width, row.height);
    int pictures = 0;
    for (size_t at = 0; at + 3 < bytes.size(); ++at) {
        // 5.1.1: the picture start code is byte aligned: 16 zeros, a 1 and a group number of 0.
        if (bytes[at] != 0 || bytes[at + 1] != 0 || (bytes[at + 2] & 0xFC) != 0x80) continue;
        SCOPED_TRACE("picture " + std::to_string(pictures++));
        HeaderBits bits(bytes, at * 8 + 22);
        bits.Read(8);                                // TR
        EXPECT_EQ(bits.Read(2), 0b10u);              // PTYPE's first two bits
        EXPECT_EQ(bits.Read(3), 0u);                 // Split screen, document camera, freeze picture release.
        const uint32_t sourceFormat = bits.Read(3);  // 7: PLUSPTYPE follows.
        if (sourceFormat != 7) {
            EXPECT_EQ(sourceFormat, format);
            continue;
        }
        const uint32_t ufep = bits.Read(3);
        ASSERT_LE(ufep, 1u);
        uint32_t extendedFormat = 0;
        if (ufep == 1) {
            // A standard size of other than 12:11 pixels is a custom one too.
            extendedFormat = bits.Read(3);
            if (extendedFormat != 6) {
                EXPECT_EQ(extendedFormat, format);
            }
            bits.Read(11);                     // The optional modes.
            EXPECT_EQ(bits.Read(4), 0b1000u);  // 5.1.4.2: bit 15 is 1, bits 16 to 18 are 0.
        }
        const uint32_t type = bits.Read(3);
        EXPECT_LE(type, 1u);  // INTRA or INTER.
        if (type == 0) {
            EXPECT_EQ(ufep, 1u) << "an INTRA picture without the full extended PTYPE";
        }
        EXPECT_EQ(bits.Read(2), 0u);          // No reference picture resampling, no reduced resolution.
        bits.Read(1);                         // Rounding type.
        EXPECT_EQ(bits.Read(3), 0b001u);      // 5.1.4.3: bits 7 and 8 are 0, bit 9 is 1.
        if (bits.Read(1) != 0) bits.Read(2);  // CPM, PSBI.
        if (ufep == 1 && extendedFormat == 6) {
            EXPECT_NE(bits.Read(4), 0u);  // 5.1.5: pixel aspect ratio code 0 is forbidden.
            EXPECT_EQ(static_cast<int>(bits.Read(9) + 1) * 4, row.width);
            EXPECT_EQ(bits.Read(1), 1u);
            EXPECT_EQ(static_cast<int>(bits.Read(9)) * 4, row.height);
        }
        EXPECT_FALSE(bits.Overrun());
    }
    EXPECT_EQ(pictures, CodedPictures(stream));
}

// ITU-T H.261, 4.2.1: every picture header's PTYPE says the row's source format (bit 4: 0 QCIF, 1 CIF), and neither a
// split screen nor a document camera, nor the still images of Annex D (bit 5 '1': off).
void H261Headers(const Row& row, const Path& stream) {
    const Bytes bytes = ReadFile(stream);
    int pictures = 0;
    uint32_t window = 0;
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        window = (window << 1 | (bytes[bit / 8] >> (7 - bit % 8) & 1)) & 0xFFFFF;
        // 4.2.1.1: PSC is 0000 0000 0000 0001 0000; a group of blocks' start code has a group number of 1 or more.
        if (bit < 19 || window != 0x00010) continue;
        SCOPED_TRACE("picture " + std::to_string(pictures++));
        HeaderBits bits(bytes, bit + 1);
        bits.Read(5);  // TR
        const uint32_t type = bits.Read(6);
        EXPECT_EQ(type >> 4, 0u);
        EXPECT_EQ(type >> 2 & 1, row.width == 352 ? 1u : 0u);
        EXPECT_EQ(type >> 1 & 1, 1u);
        EXPECT_FALSE(bits.Overrun());
    }
    EXPECT_EQ(pictures, CodedPictures(stream));
}

// RFC 6386, 9.1, for each frame of the WebM file, copied out by ffmpeg into IVF frames: version 0 (the profile that
// libvpx writes by default), every frame shown, its first partition within it; a key frame has the start code and the
// row's size, unscaled; and the block's key flag says what the frame header says.
void Vp8Frames(const Row& row, const Path& stream) {
    const Bytes ivf = referee::Ffmpeg("-i " + Quote(stream) + " -c:v copy -f ivf -");
    const auto packets = referee::Probe(stream, "-select_streams v:0 -show_entries packet=flags");
    ASSERT_GE(ivf.size(), 32u);
    const auto little = [&](size_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | ivf[at + i];
        return value;
    };
    size_t frames = 0;
    for (size_t at = little(6, 2); at + 12 <= ivf.size(); ++frames) {
        SCOPED_TRACE("frame " + std::to_string(frames));
        const size_t size = little(at, 4);
        at += 12;
        ASSERT_LE(at + size, ivf.size());
        ASSERT_GE(size, 3u);
        const uint32_t tag = little(at, 3);
        const bool key = (tag & 1) == 0;
        EXPECT_EQ(tag >> 1 & 7, 0u);
        EXPECT_EQ(tag >> 4 & 1, 1u);
        EXPECT_LE((key ? 10 : 3) + (tag >> 5), size);
        if (key) {
            ASSERT_GE(size, 10u);
            EXPECT_EQ(little(at + 3, 3), 0x2A019Du);
            EXPECT_EQ(little(at + 6, 2), static_cast<uint32_t>(row.width));  // Scaling 0 in the two top bits.
            EXPECT_EQ(little(at + 8, 2), static_cast<uint32_t>(row.height));
        }
        if (frames < packets.size()) {
            EXPECT_EQ(key, packets[frames].at("flags").starts_with('K'));
        }
        at += size;
    }
    EXPECT_EQ(frames, packets.size());
}

// The pictures' bytes over the time they last: within `tolerance` of the row's rate, or with `noMore` not above it by
// more (a variable rate spends no more than the pictures need).
Check RateWithin(double tolerance, bool noMore = false) {
    return [tolerance, noMore](const Row& row, const Path& stream) {
        int64_t bytes = 0;
        for (const auto& packet : referee::Probe(stream, "-select_streams v:0 -show_entries packet=size")) {
            bytes += std::stoll(packet.at("size"));
        }
        const double rate = 8.0 * static_cast<double>(bytes) * row.pictureRate / row.source.frames;
        EXPECT_LE(rate, row.bitRate * (1 + tolerance));
        if (!noMore) {
            EXPECT_GE(rate, row.bitRate * (1 - tolerance));
        }
    };
}

// Every picture of the source is decoded.
void EveryPictureDecodes(const Row& row, const Path& stream) {
    EXPECT_EQ(DecodedPictures(stream), row.source.frames);
}

// Every picture coded is decoded, where the output's picture rate is not the source's.
void EveryCodedPictureDecodes(const Row&, const Path& stream) {
    EXPECT_EQ(DecodedPictures(stream), CodedPictures(stream));
}

// ---------------------------------------------------------------------------------------------------------------
// H.264

// ITU-T H.264 Table A-1 (MaxMBPS, MaxFS, MaxDpbMbs, and MaxBR and MaxCPB in units of 1000 bits for Baseline and Main,
// which Table A-2 scales for the other profiles), with SliceRate of Table A-4 (0: no limit), from the least level.
// Level 1b is listed as level_idc 9: A.3.1 and A.3.2 signal it as 9 in the High profiles and as 11 with
// constraint_set3_flag in Baseline, Main and Extended.
struct H264Level {
    int idc;
    int64_t maxMbps;
    int64_t maxFs;
    int64_t maxDpbMbs;
    int64_t maxBr;
    int64_t maxCpb;
    int sliceRate;
};

constexpr int kH264Level1b = 9;

constexpr H264Level kH264Levels[] = {
    {10, 1485, 99, 396, 64, 175, 0},
    {kH264Level1b, 1485, 99, 396, 128, 350, 0},
    {11, 3000, 396, 900, 192, 500, 0},
    {12, 6000, 396, 2376, 384, 1000, 0},
    {13, 11880, 396, 2376, 768, 2000, 0},
    {20, 11880, 396, 2376, 2000, 2000, 0},
    {21, 19800, 792, 4752, 4000, 4000, 0},
    {22, 20250, 1620, 8100, 4000, 4000, 0},
    {30, 40500, 1620, 8100, 10000, 10000, 22},
    {31, 108000, 3600, 18000, 14000, 14000, 60},
    {32, 216000, 5120, 20480, 20000, 20000, 60},
    {40, 245760, 8192, 32768, 20000, 25000, 60},
    {41, 245760, 8192, 32768, 50000, 62500, 24},
    {42, 522240, 8704, 34816, 50000, 62500, 24},
    {50, 589824, 22080, 110400, 135000, 135000, 24},
    {51, 983040, 36864, 184320, 240000, 240000, 24},
    {52, 2073600, 36864, 184320, 240000, 240000, 24},
    {60, 4177920, 139264, 696320, 240000, 240000, 24},
    {61, 8355840, 139264, 696320, 480000, 480000, 24},
    {62, 16711680, 139264, 696320, 800000, 800000, 24},
};

// Table A-2: cpbBrVclFactor.
int64_t BitRateFactor(int profileIdc) {
    return profileIdc == 100 ? 1250 : profileIdc == 110 ? 3000 : profileIdc >= 122 ? 4000 : 1000;
}

const H264Level* FindH264Level(int idc) {
    const auto found = std::ranges::find(kH264Levels, idc, &H264Level::idc);
    return found != std::end(kH264Levels) ? &*found : nullptr;
}

// What the sequence parameter set and the slice headers say, as ffmpeg's trace shows them.
struct H264Stream {
    int profile = 0;
    int levelIdc = 0;  ///< 9 for level 1b, however it is signalled.
    int widthMbs = 0;
    int heightMbs = 0;  ///< Of a frame.
    int references = 0;
    int buffering = -1;  ///< max_dec_frame_buffering; -1 without bitstream_restriction.
    int reordering = -1;
    std::vector<int> sliceFirsts;  ///< first_mb_in_slice of each slice, in stream order.
    std::vector<int> sliceTypes;
    std::vector<int> sliceUnitTypes;  ///< nal_unit_type of each slice.

    int64_t FrameMbs() const { return int64_t{widthMbs} * heightMbs; }
    bool HasB() const {
        return std::ranges::any_of(sliceTypes, [](int type) { return type % 5 == 1; });
    }
    // Where each picture's slices begin, in decoding order.
    std::vector<size_t> PictureStarts() const {
        std::vector<size_t> starts;
        for (size_t slice = 0; slice < sliceFirsts.size(); ++slice) {
            if (sliceFirsts[slice] == 0) starts.push_back(slice);
        }
        return starts;
    }
};

// ffmpeg's trace of an H.264 stream, read once for all the checks of its row.
const Trace& TraceOf(const Path& file) {
    static std::map<Path, Trace> traces;
    auto found = traces.find(file);
    if (found == traces.end()) found = traces.emplace(file, referee::TraceHeaders(file)).first;
    return found->second;
}

H264Stream ReadH264(const Path& stream) {
    const Trace& trace = TraceOf(stream);
    H264Stream out;
    out.profile = First(trace, "profile_idc");
    out.levelIdc = First(trace, "level_idc");
    const bool set3 = First(trace, "constraint_set3_flag") != 0;
    if (out.levelIdc == 11 && set3 && (out.profile == 66 || out.profile == 77 || out.profile == 88))
        out.levelIdc = kH264Level1b;
    out.widthMbs = First(trace, "pic_width_in_mbs_minus1") + 1;
    out.heightMbs = (First(trace, "pic_height_in_map_units_minus1") + 1) * (2 - First(trace, "frame_mbs_only_flag"));
    out.references = First(trace, "max_num_ref_frames");
    if (FirstIfAny(trace, "bitstream_restriction_flag") == 1) {
        out.buffering = First(trace, "max_dec_frame_buffering");
        out.reordering = First(trace, "max_num_reorder_frames");
    }
    out.sliceFirsts = Values(trace, "first_mb_in_slice");
    out.sliceTypes = Values(trace, "slice_type");
    for (const int type : Values(trace, "nal_unit_type")) {
        if (type == 1 || type == 5) out.sliceUnitTypes.push_back(type);
    }
    return out;
}

// The bytes of each coded picture, in decoding order, by ffprobe's packets.
std::vector<int64_t> PictureSizes(const Path& file) {
    std::vector<int64_t> sizes;
    for (const auto& packet : referee::Probe(file, "-select_streams v -show_packets"))
        sizes.push_back(std::stoll(packet.at("size")));
    return sizes;
}

// Annex C with A.3.1: a coded picture buffer of MaxCPB, filled at MaxBR (or stopped while full), takes each picture
// out whole one picture period after the one before. The most that it must hold, in bits, whatever the delay it
// starts with: for every run of pictures, their bits less what arrives in the time that they span.
double MostBufferedBits(const std::vector<int64_t>& sizes, double bitRate, double pictureRate) {
    double most = 0;
    double held = 0;
    for (const int64_t size : sizes) {
        held = std::max(0.0, held - bitRate / pictureRate) + 8.0 * static_cast<double>(size);
        most = std::max(most, held);
    }
    return most;
}

// The levels that a caller who knows no bit rate does not get (docs/parameters.md): those that differ from the next
// only in the rate.
bool IsRateLevel(int idc) {
    return idc == kH264Level1b || idc == 13 || idc == 41;
}

// Whether Table A-1 and A.3.1's side limit hold the frames, their rate, the buffer that the stream says it needs and
// its bit rate (0: not known).
bool H264LevelHoldsStream(const H264Level& level, const H264Stream& stream, double pictureRate, int64_t bitRate) {
    const auto longestSide = static_cast<int>(std::sqrt(8.0 * static_cast<double>(level.maxFs)));
    const int64_t dpbFrames = std::max(stream.references, stream.buffering);
    return stream.FrameMbs() <= level.maxFs && stream.widthMbs <= longestSide && stream.heightMbs <= longestSide &&
           static_cast<double>(stream.FrameMbs()) * pictureRate <= static_cast<double>(level.maxMbps) &&
           dpbFrames * stream.FrameMbs() <= level.maxDpbMbs && bitRate <= level.maxBr * BitRateFactor(stream.profile);
}

using H264Settings = std::vector<std::pair<const char*, int64_t>>;

Pin H264(const H264Settings& settings) {
    const Pin pin = Video(KST_STREAM_TYPE_H264);
    for (const auto& [name, value] : settings) pin.Param((std::string("ENCODER_H264_") + name).c_str(), value);
    return pin;
}

// E.2.1: with B frames, the reordering and the buffer that it takes, which a decoder cannot otherwise know; and what
// the VUI says of them covers what the stream does.
void H264Reordering(const Row&, const Path& file) {
    const H264Stream stream = ReadH264(file);
    const int measured = MeasuredReordering(file);
    if (stream.HasB()) {
        EXPECT_GE(stream.references, 2);
        EXPECT_NE(stream.buffering, -1) << "no bitstream_restriction";
    }
    if (stream.buffering == -1) return;
    EXPECT_GE(stream.reordering, measured);
    EXPECT_GE(stream.buffering, stream.references);
    EXPECT_GE(stream.buffering, stream.reordering);
}

// The reordering is said, and it covers what the stream does.
void SaysItsReordering(const Row&, const Path& stream) {
    const Trace trace = referee::TraceHeaders(stream);
    EXPECT_EQ(FirstIfAny(trace, "bitstream_restriction_flag"), 1);
    EXPECT_GE(FirstIfAny(trace, "max_num_reorder_frames"), MeasuredReordering(stream));
}

// Annex A: the level written holds the stream: its frame size and each side, the macroblock rate, the decoded
// picture buffer that max_num_ref_frames and max_dec_frame_buffering take, the bit rate asked and the coded
// picture buffer that the pictures' sizes need at MaxBR; and no picture has more slices than Table A-4 allows.
void H264LevelHolds(const Row& row, const Path& file) {
    const H264Stream stream = ReadH264(file);
    const H264Level* level = FindH264Level(stream.levelIdc);
    ASSERT_NE(level, nullptr) << stream.levelIdc;
    SCOPED_TRACE("level_idc " + std::to_string(stream.levelIdc));
    const auto longestSide = static_cast<int>(std::sqrt(8.0 * static_cast<double>(level->maxFs)));
    EXPECT_LE(stream.FrameMbs(), level->maxFs);
    EXPECT_LE(stream.widthMbs, longestSide);
    EXPECT_LE(stream.heightMbs, longestSide);
    EXPECT_LE(static_cast<double>(stream.FrameMbs()) * row.pictureRate, static_cast<double>(level->maxMbps));
    EXPECT_LE(stream.references * stream.FrameMbs(), level->maxDpbMbs);
    EXPECT_LE(stream.buffering * stream.FrameMbs(), level->maxDpbMbs);

    const int64_t factor = BitRateFactor(stream.profile);
    EXPECT_LE(row.bitRate, level->maxBr * factor);
    const double buffered =
        MostBufferedBits(PictureSizes(file), static_cast<double>(level->maxBr * factor), row.pictureRate);
    EXPECT_LE(buffered, static_cast<double>(level->maxCpb * factor));

    if (level->sliceRate != 0 && stream.profile != 66) {
        const auto mostSlices =
            static_cast<size_t>(static_cast<double>(level->maxMbps) / (row.pictureRate * level->sliceRate));
        size_t slices = 0;
        for (size_t index = 0; index < stream.sliceFirsts.size(); ++index) {
            slices = stream.sliceFirsts[index] == 0 ? 1 : slices + 1;
            EXPECT_LE(slices, mostSlices) << "in picture " << index;
        }
    }
}

// The level chosen is the least that holds the stream; a row of no bit rate has constant quantisers.
void H264LeastLevel(const Row& row, const Path& file) {
    const H264Stream stream = ReadH264(file);
    const bool knowsRate = row.bitRate != 0;
    const auto least = std::ranges::find_if(kH264Levels, [&](const H264Level& level) {
        return (knowsRate || !IsRateLevel(level.idc)) &&
               H264LevelHoldsStream(level, stream, row.pictureRate, row.bitRate);
    });
    ASSERT_NE(least, std::end(kH264Levels));
    EXPECT_EQ(stream.levelIdc, least->idc);
}

// A level the caller names is written as named.
Check H264LevelIs(int idc) {
    return [idc](const Row&, const Path& file) {
        const int levelIdc = ReadH264(file).levelIdc;
        ASSERT_NE(FindH264Level(levelIdc), nullptr) << levelIdc;
        EXPECT_EQ(levelIdc, idc);
    };
}

// The reference frames asked for, as far as the level's buffer holds them (docs/parameters.md).
Check H264ReferencesAre(int asked) {
    return [asked](const Row&, const Path& file) {
        const H264Stream stream = ReadH264(file);
        const H264Level* level = FindH264Level(stream.levelIdc);
        ASSERT_NE(level, nullptr);
        const int64_t held = std::min<int64_t>(16, level->maxDpbMbs / stream.FrameMbs());
        EXPECT_EQ(stream.references, std::min<int64_t>(asked, held));
    };
}

// In presentation order an I picture at every multiple of `interval`, and an IDR picture at every multiple of
// `interval` x `idrInterval` (only the first for 0) and nowhere else. An IDR picture is never reordered: every
// picture before it in decoding order comes before it in output order too.
Check H264KeyPictures(int interval, int idrInterval) {
    return [interval, idrInterval](const Row& row, const Path& file) {
        const std::string types = referee::PictureTypes(file);
        ASSERT_EQ(std::ssize(types), row.source.frames);
        for (size_t at = 0; at < types.size(); at += static_cast<size_t>(interval))
            EXPECT_EQ(types[at], 'I') << "picture " << at << " of " << types;

        const H264Stream stream = ReadH264(file);
        std::vector<size_t> idrs;
        const std::vector<size_t> starts = stream.PictureStarts();
        for (size_t picture = 0; picture < starts.size(); ++picture) {
            if (stream.sliceUnitTypes.at(starts[picture]) == 5) idrs.push_back(picture);
        }
        std::vector<size_t> expected = {0};
        const size_t idrPeriod = static_cast<size_t>(interval) * static_cast<size_t>(idrInterval);
        for (size_t at = idrPeriod; idrPeriod != 0 && at < types.size(); at += idrPeriod) expected.push_back(at);
        EXPECT_EQ(idrs, expected) << types;
    };
}

// ---------------------------------------------------------------------------------------------------------------
// VC-1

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

// The level written holds the frame size, the macroblock rate and the bit rate measured over the whole stream.
void Vc1LevelHolds(const Row& row, const Path& stream) {
    const int written = Vc1LevelOf(ReadFile(stream));
    const auto level = std::ranges::find(kVc1AdvancedLevels, written, &Vc1Level::level);
    ASSERT_NE(level, std::end(kVc1AdvancedLevels)) << written;
    const int64_t frameMbs = int64_t{(row.width + 15) / 16} * ((row.height + 15) / 16);
    EXPECT_LE(frameMbs, level->maxFrameMbs);
    EXPECT_LE(static_cast<double>(frameMbs) * row.pictureRate, static_cast<double>(level->maxMbps));
    const double seconds = row.source.frames / row.pictureRate;
    EXPECT_LE(8.0 * static_cast<double>(std::filesystem::file_size(stream)) / seconds,
              static_cast<double>(level->maxBitRate));
}

// The level is the least of Annex D that holds the frame size, the picture rate and the bit rate.
void Vc1LeastLevel(const Row& row, const Path& stream) {
    const int64_t frameMbs = int64_t{(row.width + 15) / 16} * ((row.height + 15) / 16);
    EXPECT_EQ(Vc1LevelOf(ReadFile(stream)), LeastVc1Level(frameMbs, row.pictureRate, row.bitRate));
}

// SMPTE 421M, 6.1.14.3, Table 7: the sample aspect of the advanced profile's display extension, as ffprobe reads it,
// and the display aspect that follows from it. Table 7's ratios (code 15 sends the two sizes, each less one):
//   1 1:1, 2 12:11, 3 10:11, 4 16:11, 5 40:33, 6 24:11, 7 20:11, 8 32:11, 9 80:33, 10 18:11, 11 15:11, 12 64:33,
//   13 160:99.
// WebM's DisplayWidth and DisplayHeight, which ffprobe reads as the same two ratios.
Check AspectIs(std::string sample, std::string display) {
    return [sample, display](const Row&, const Path& stream) {
        const referee::Record record = referee::Probe(stream).at(0);
        EXPECT_EQ(record.at("sample_aspect_ratio"), sample);
        EXPECT_EQ(record.at("display_aspect_ratio"), display);
        // The library's own reader finds the same display aspect; a bare VC-1 stream is read as its type says.
        const bool bare = stream.extension() == ".vc1";
        const Pin found = Probe(stream, bare ? KST_STREAM_TYPE_VC1 : KST_STREAM_TYPE_UNKNOWN).PinAt(0);
        const int width = VideoStreamInfo_displayRatioWidth(found.Info());
        const int height = VideoStreamInfo_displayRatioHeight(found.Info());
        const int common = std::max(1, std::gcd(width, height));
        EXPECT_EQ(std::to_string(width / common) + ":" + std::to_string(height / common), display);
    };
}

Pin H263() {
    return Video(KST_STREAM_TYPE_H263);
}

Pin H261() {
    return Video(KST_STREAM_TYPE_H261);
}

Pin Vp8(bool constant = false) {
    Pin pin = Video(KST_STREAM_TYPE_VP8);
    if (constant) pin.Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_CBR);
    return pin;
}

Pin Vp8Keys(int most, int fewest) {
    return Vp8()
        .Param(KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE, most)
        .Param(KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE, fewest);
}

Pin Mpeg1Buffer(int size) {
    return Mpeg1(15).Param(KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE, size);
}

Pin Mpeg2Groups(int groupSize, int anchorDistance) {
    return Mpeg2(groupSize).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, anchorDistance);
}

Pin Vc1() {
    return Video(KST_STREAM_TYPE_VC1);
}

Pin Vc1(int ratioX, int ratioY) {
    return Vc1().DisplayRatio(ratioX, ratioY);
}

// A VC-1 row of the pattern at its own size and picture rate, held to the least level that holds it.
Row Vc1Row(const char* name, int width, int height, double pictureRate, int64_t bitRate, int pictures,
           std::vector<Check> checks, const char* refusal = nullptr) {
    return {.name = name,
            .pin = [] { return Vc1(); },
            .source = Pattern(pictures),
            .bitRate = bitRate,
            .width = width,
            .height = height,
            .keys = {12},
            .checks = std::move(checks),
            .refusal = refusal,
            .pictureRate = pictureRate};
}

// A VC-1 row at 8 Mbit/s: the rows differ in size and picture rate, which the level must take.
Row Vc1LevelRow(const char* name, int width, int height, double pictureRate, int pictures,
                const char* refusal = nullptr) {
    return Vc1Row(name, width, height, pictureRate, 8'000'000, pictures, {EveryPictureDecodes, Vc1LeastLevel}, refusal);
}

// The same at each rate, also held to the level's limits by the rate measured, with an I picture every 12 frames.
Row Vc1RateRow(const char* name, int width, int height, double pictureRate, int64_t bitRate, int pictures) {
    return Vc1Row(name, width, height, pictureRate, bitRate, pictures,
                  {EveryPictureDecodes, Vc1LeastLevel, Vc1LevelHolds});
}

// The profile, the entropy coder and the B pictures asked for are those written.
Check H264CodesAsAsked(const H264Settings& settings) {
    const auto setting = [&settings](std::string_view name) -> std::optional<int64_t> {
        const auto found =
            std::ranges::find(settings, name, [](const auto& pair) { return std::string_view(pair.first); });
        return found != settings.end() ? std::optional(found->second) : std::nullopt;
    };
    const std::optional<int64_t> profile = setting("PROFILE_IDC");
    const std::optional<int64_t> entropy = setting("ENTROPY_CODING_MODE");
    const bool bPictures = setting("NUM_B_FRAMES").value_or(0) > 0;
    return [=](const Row&, const Path& file) {
        const Trace& trace = TraceOf(file);
        if (profile) {
            EXPECT_EQ(First(trace, "profile_idc"), *profile);
        }
        if (entropy) {
            EXPECT_EQ(First(trace, "entropy_coding_mode_flag"), *entropy);
        }
        EXPECT_EQ(ReadH264(file).HasB(), bPictures);
    };
}

// An H.264 row of the pattern at its own size and picture rate, held to the level that the encoder chooses; a bit
// rate of 0 codes at constant quantisers. The stream is coded anew, also where the pin would describe the source.
Row H264Row(const char* name, H264Settings settings, int width, int height, double pictureRate, int64_t bitRate,
            int pictures, std::vector<Check> more = {}) {
    std::vector<Check> checks = {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel,
                                 H264CodesAsAsked(settings)};
    checks.insert(checks.end(), more.begin(), more.end());
    const auto interval = std::ranges::find(settings, std::string_view("KEY_FRAME_INTERVAL"),
                                            [](const auto& pair) { return std::string_view(pair.first); });
    const int keys = interval != settings.end() ? static_cast<int>(interval->second) : 90;
    return {.name = name,
            .pin = [settings] { return H264(settings).Param(KST_PARAM_REENCODE_STREAM, 1); },
            .source = Pattern(pictures),
            .bitRate = bitRate,
            .width = width,
            .height = height,
            .keys = {keys},
            .checks = std::move(checks),
            .pictureRate = pictureRate};
}

// Camera footage at the encoder's defaults, whose rate is held to within 5% of the rate asked.
Row CameraH264Row(const char* name, Source source, double pictureRate, int64_t bitRate) {
    return {.name = name,
            .pin = [] { return H264({}).Param(KST_PARAM_REENCODE_STREAM, 1); },
            .source = source,
            .bitRate = bitRate,
            .width = 640,
            .height = 360,
            .keys = {90},
            .checks = {EveryPictureDecodes, RateWithin(0.05)},
            .pictureRate = pictureRate};
}

// A clip of scene cuts at an encoder's defaults, whose rate is held to within 5% of the rate asked.
Row SceneCutRow(const char* name, int32_t type, Source source, int64_t bitRate) {
    return {.name = name,
            .pin = [type] { return Video(type).Param(KST_PARAM_REENCODE_STREAM, 1); },
            .source = source,
            .bitRate = bitRate,
            .width = 640,
            .height = 272,
            .keys = {90},
            .checks = {EveryPictureDecodes, RateWithin(0.05)}};
}

// The same at a level that the caller names, at a size and rate that it holds.
Row NamedH264Row(const char* name, int levelIdc, H264Settings settings, int width, int height, double pictureRate,
                 int64_t bitRate, int pictures, std::vector<Check> more = {}) {
    settings.emplace_back("LEVEL_IDC", levelIdc);
    Row row = H264Row(name, std::move(settings), width, height, pictureRate, bitRate, pictures, std::move(more));
    row.checks.at(3) = H264LevelIs(levelIdc);
    return row;
}

// An H.264 row that the encoder must refuse at open, since level 6.2, the highest, does not hold it. The source, of a
// size and rate of its own, is the pattern where it fits the decoder.
Row BeyondH264Row(const char* name, H264Settings settings, Source source, int width, int height, double pictureRate,
                  int64_t bitRate, const char* refusal) {
    return {.name = name,
            .pin = [settings] { return H264(settings).Param(KST_PARAM_REENCODE_STREAM, 1); },
            .source = source,
            .bitRate = bitRate,
            .width = width,
            .height = height,
            .checks = {},
            .refusal = refusal,
            .pictureRate = pictureRate};
}

// Constant quantisers for I, P and B pictures.
H264Settings Quantisers(int quantiser, H264Settings more = {}) {
    more.insert(more.end(), {{"RATE_CONTROL_METHOD", 0},
                             {"RATE_CONTROL_QUANT_I", quantiser},
                             {"RATE_CONTROL_QUANT_P", quantiser},
                             {"RATE_CONTROL_QUANT_B", quantiser}});
    return more;
}

constexpr std::pair<const char*, int64_t> kBaseline = {"PROFILE_IDC", 66};
constexpr std::pair<const char*, int64_t> kMain = {"PROFILE_IDC", 77};
constexpr std::pair<const char*, int64_t> kHigh = {"PROFILE_IDC", 100};
constexpr std::pair<const char*, int64_t> kCavlc = {"ENTROPY_CODING_MODE", 0};

// clang-format off
const std::vector<Row> kRows = {
    // MPEG-1 at a low rate: a group of 15 begins with its I picture, whatever the rate leaves for it.
    {"mpeg1_low", [] { return Mpeg1(15); }, kMandelbrot, 400'000, 640, 360, {15},
     {GroupsOf(15, 3), ConstantRateBuffer, Mpeg1Constrained(false)}},
    {"mpeg1_constrained", [] { return Mpeg1(15); }, kGrain, 1'150'000, 352, 288, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg1Constrained(true)}},
    {"mpeg1_no_b_pictures", [] { return Mpeg1(12).Param(KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE, 1); }, kMandelbrot,
     300'000, 352, 288, {12}, {GroupsOf(12, 1), ConstantRateBuffer, Mpeg1Constrained(true)}},
    // The constrained parameters, a row on each side of each limit that the encoder reaches (its f_codes never
    // pass 4).
    {"mpeg1_768_pels", [] { return Mpeg1(15); }, kShortGrain, 1'000'000, 768, 128, {15},
     {ConstantRateBuffer, Mpeg1Constrained(true)}},
    {"mpeg1_784_pels", [] { return Mpeg1(15); }, kShortGrain, 1'000'000, 784, 128, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}},
    {"mpeg1_576_lines", [] { return Mpeg1(15); }, kShortGrain, 1'000'000, 176, 576, {15},
     {ConstantRateBuffer, Mpeg1Constrained(true)}},
    {"mpeg1_592_lines", [] { return Mpeg1(15); }, kShortGrain, 1'000'000, 160, 592, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}},
    {"mpeg1_414_macroblocks", [] { return Mpeg1(15); }, kShortGrain, 1'000'000, 368, 288, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}},
    {"mpeg1_9900_macroblocks_a_second", [] { return Mpeg1(15); }, kGrain30, 1'000'000, 352, 240, {15},
     {ConstantRateBuffer, Mpeg1Constrained(true)}, nullptr, 30},
    {"mpeg1_10560_macroblocks_a_second", [] { return Mpeg1(15); }, kGrain30, 1'000'000, 352, 256, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}, nullptr, 30},
    {"mpeg1_50_pictures", [] { return Mpeg1(15); }, kGrain50, 1'000'000, 176, 144, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}, nullptr, 50},
    {"mpeg1_highest_constrained_rate", [] { return Mpeg1(15); }, kShortGrain, 1'856'000, 352, 288, {15},
     {ConstantRateBuffer, Mpeg1Constrained(true)}},
    {"mpeg1_beyond_constrained_rate", [] { return Mpeg1(15); }, kShortGrain, 1'856'400, 352, 288, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}},
    {"mpeg1_buffer_20", [] { return Mpeg1Buffer(20); }, kShortGrain, 1'150'000, 352, 288, {15},
     {ConstantRateBuffer, Mpeg1Constrained(true)}},
    {"mpeg1_buffer_21", [] { return Mpeg1Buffer(21); }, kShortGrain, 1'150'000, 352, 288, {15},
     {ConstantRateBuffer, Mpeg1Constrained(false)}},
    // A rate above the raw pictures' is held to theirs, which here keeps the constraints.
    {"mpeg1_rate_held_to_the_pictures", [] { return Mpeg1(15); }, kShortGrain, 3'000'000, 64, 64, {15},
     {EveryPictureDecodes, Mpeg1Constrained(true)}},
    {"mpeg1_variable", [] { return Mpeg1(15).Set(StreamInfo_setBitrateMode, KST_BITRATE_MODE_VBR); }, kShortGrain,
     1'000'000, 352, 288, {15}, {EveryPictureDecodes, Mpeg1Constrained(false)}},
    // MPEG-2 at a constant rate, from the lowest that holds an I picture to the top of the levels; Main level is the
    // lowest that the encoder writes.
    {"mpeg2_250k", [] { return Mpeg2(15); }, kMandelbrot, 250'000, 640, 360, {15},
     {GroupsOf(15, 3), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_grain_250k", [] { return Mpeg2(15); }, kGrain, 250'000, 640, 360, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_1m", [] { return Mpeg2(12); }, kMandelbrot, 1'000'000, 640, 360, {12},
     {GroupsOf(12, 3), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_long_distance", [] { return Mpeg2Groups(24, 4); }, kMandelbrot, 500'000, 640, 360, {24},
     {GroupsOf(24, 4), ConstantRateBuffer, Mpeg2LevelHolds}},
    {"mpeg2_cif", [] { return Mpeg2(15); }, kGrain, 3'000'000, 352, 288, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_main_level", [] { return Mpeg2(15); }, kGrain, 15'000'000, 720, 576, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    {"mpeg2_high_1440_level_low", [] { return Mpeg2(15); }, kShortGrain, 2'000'000, 1280, 720, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(6)}},
    {"mpeg2_high_1440_level_middle", [] { return Mpeg2(15); }, kShortGrain, 20'000'000, 1440, 1080, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(6)}},
    {"mpeg2_high_1440_level", [] { return Mpeg2(15); }, kShortGrain, 40'000'000, 1280, 720, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(6)}},
    {"mpeg2_high_level_low", [] { return Mpeg2(15); }, kShortGrain, 4'000'000, 1920, 1080, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(4)}},
    {"mpeg2_high_level_middle", [] { return Mpeg2(15); }, kShortGrain, 40'000'000, 1920, 1080, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(4)}},
    {"mpeg2_high_level", [] { return Mpeg2(15); }, kShortGrain, 80'000'000, 1920, 1080, {15},
     {GroupsOf(15, 3, true), ConstantRateBuffer, Mpeg2LevelHolds, Mpeg2LevelIs(4)}},
    {"mpeg2_variable", [] { return Mpeg2(15, false); }, kGrain, 4'000'000, 640, 360, {15},
     {GroupsOf(15, 3, true), VariableRateDelays, Mpeg2LevelHolds, Mpeg2LevelIs(8)}},
    // A rate above the raw pictures' is held to theirs, and the level is the least that holds that.
    {"mpeg2_rate_held_to_the_pictures", [] { return Mpeg2(15); }, kShortGrain, 20'000'000, 64, 64, {15},
     {EveryPictureDecodes, GroupsOf(15, 3, true), Mpeg2LevelIs(8)}},
    // Groups and anchor distances as asked; a group is rounded down to a whole number of anchor distances.
    {"mpeg2_intra_only", [] { return Mpeg2Groups(1, 1); }, kGrain, 4'000'000, 640, 360, {1},
     {GroupsOf(1, 1, true), ConstantRateBuffer}},
    {"mpeg2_no_b_pictures", [] { return Mpeg2Groups(12, 1); }, kGrain, 2'000'000, 640, 360, {12},
     {GroupsOf(12, 1, true), ConstantRateBuffer}},
    {"mpeg2_group_rounded_down", [] { return Mpeg2Groups(16, 3); }, kMandelbrot, 1'000'000, 640, 360, {15},
     {GroupsOf(15, 3), ConstantRateBuffer}},
    {"mpeg2_longest_group", [] { return Mpeg2Groups(132, 6); }, kMandelbrot, 1'000'000, 640, 360, {132},
     {GroupsOf(132, 6), ConstantRateBuffer}},
    // Beyond the highest level, or beyond what the header counts: refused, naming it.
    {"mpeg2_beyond_high_level", [] { return Mpeg2(15); }, kShortGrain, 100'000'000, 1920, 1080, {}, {}, "High level"},
    {"mpeg2_largest_rate", [] { return Mpeg2(15, false); }, kShortGrain, 2'147'483'647, 640, 360, {}, {},
     "High level"},
    {"mpeg1_beyond_bit_rate", [] { return Mpeg1(15); }, kShortGrain, 200'000'000, 1920, 1080, {}, {},
     "at most 104856800 bit/s"},
    // MPEG-4 Visual has no interval of its own to set: an I-VOP every 90 pictures, the H.264 encoder's default.
    {"mpeg4_qcif_64k", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 64'000, 176, 144, {90}, {EveryPictureDecodes}},
    {"mpeg4_low", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 300'000, 640, 360, {90}, {EveryPictureDecodes}},
    {"mpeg4_middle", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 1'000'000, 640, 360, {90}, {EveryPictureDecodes}},
    {"mpeg4_high", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kMandelbrot, 4'000'000, 1280, 720, {90}, {EveryPictureDecodes}},
    {"mpeg4_cif_grain", [] { return Video(KST_STREAM_TYPE_MPEG4_VIDEO); }, kGrain, 2'000'000, 352, 288, {90}, {EveryPictureDecodes}},
    // H.263 at rates that drop most pictures (the first ffmpeg's own H.263 cannot hold) and one that drops none, at
    // each of its source formats and a custom size; a size that no source format or custom one says is refused.
    {"h263_cif_64k", H263, kMandelbrot, 64'000, 352, 288, {10}, {H263Headers, FewKeyPictures}},
    {"h263_qcif_32k", H263, kMandelbrot, 32'000, 176, 144, {10}, {H263Headers, FewKeyPictures}},
    {"h263_cif_1m", H263, kMandelbrot, 1'000'000, 352, 288, {10}, {EveryPictureDecodes, H263Headers, FewKeyPictures}},
    {"h263_sub_qcif_64k", H263, kMandelbrot, 64'000, 128, 96, {10}, {H263Headers, FewKeyPictures}},
    {"h263_qcif_256k", H263, kMandelbrot, 256'000, 176, 144, {10}, {H263Headers, FewKeyPictures}},
    {"h263_4cif_4m", H263, kMandelbrot, 4'000'000, 704, 576, {10}, {H263Headers, FewKeyPictures}},
    {"h263_16cif_8m", H263, kShortGrain, 8'000'000, 1408, 1152, {10}, {H263Headers}},
    {"h263_custom_size", H263, kMandelbrot, 1'000'000, 640, 360, {10}, {H263Headers, FewKeyPictures}},
    {"h263_width_not_a_multiple_of_4", H263, kShortGrain, 1'000'000, 350, 288, {}, {}, "multiples of 4"},
    {"h263_too_wide", H263, kShortGrain, 1'000'000, 2052, 1152, {}, {}, "widths from 4 to 2048"},
    {"h263_too_high", H263, kShortGrain, 1'000'000, 1408, 1156, {}, {}, "heights from 4 to 1152"},
    // H.261 codes QCIF and CIF alone, with an I picture every 50 coded pictures.
    {"h261_qcif_64k", H261, kMandelbrot, 64'000, 176, 144, {50}, {H261Headers}},
    {"h261_cif_384k", H261, kMandelbrot, 384'000, 352, 288, {50}, {H261Headers}},
    {"h261_cif_2m", H261, kMandelbrot, 2'000'000, 352, 288, {50}, {H261Headers}},
    {"h261_sif", H261, kShortGrain, 1'000'000, 352, 240, {}, {}, "It takes 176x144 and 352x288."},
    {"h261_4cif", H261, kShortGrain, 1'000'000, 704, 576, {}, {}, "It takes 176x144 and 352x288."},
    // VC-1 shows the display aspect asked, by Table 7's code or by the two sizes.
    {"vc1_480_wide", [] { return Vc1(16, 9); }, kShortGrain, 2'000'000, 720, 480, {12}, {EveryPictureDecodes, AspectIs("32:27", "16:9")}},
    {"vc1_480_narrow", [] { return Vc1(4, 3); }, kShortGrain, 2'000'000, 720, 480, {12}, {EveryPictureDecodes, AspectIs("8:9", "4:3")}},
    {"vc1_576_wide", [] { return Vc1(16, 9); }, kShortGrain, 2'000'000, 720, 576, {12}, {EveryPictureDecodes, AspectIs("64:45", "16:9")}},
    {"vc1_576_narrow", [] { return Vc1(4, 3); }, kShortGrain, 2'000'000, 720, 576, {12}, {EveryPictureDecodes, AspectIs("16:15", "4:3")}},
    {"vc1_cif_table_code", [] { return Vc1(4, 3); }, kShortGrain, 1'000'000, 352, 288, {12},
     {EveryPictureDecodes, AspectIs("12:11", "4:3")}},
    {"vc1_square", [] { return Vc1(3, 2); }, kShortGrain, 2'000'000, 720, 480, {12}, {EveryPictureDecodes, AspectIs("1:1", "3:2")}},
    // H.264 B frames, some of them references, in a transport stream: the reordering is said in the VUI.
    {"b3_referenced",
     [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 3}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     Pattern(60), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30, "ts"},
    {"b14_referenced",
     [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 14}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     Pattern(120), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30, "ts"},
    {"b16_referenced",
     [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 16}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}); },
     Pattern(150), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30, "ts"},
    {"b2", [] { return H264({{"PROFILE_IDC", 77}, {"NUM_B_FRAMES", 2}}); },
     Pattern(60), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30, "ts"},
    // The presets of B frames: Blu-ray's 1080 lines and Wi-Fi's.
    {"bdav_1080_24p", nullptr, Pattern(30), 0, 1920, 1080, {20}, {EveryCodedPictureDecodes, SaysItsReordering}, nullptr, 24,
     nullptr, KST_PRESET_BDAV_H264_1920X1080_24P_PCM},
    {"wifi_1080_30p", nullptr, Pattern(30), 0, 1920, 1080, {90}, {EveryCodedPictureDecodes, SaysItsReordering}, nullptr, 24,
     nullptr, KST_PRESET_WIFI_WIDE_H264_1920X1080_30P_11000K_AAC_128K},
    // The level takes the bit rate, and the frame size and rate, beyond what level 3 and 5.1 hold.
    {"rate_beyond_level_3", [] { return H264({{"PROFILE_IDC", 77}}); },
     Pattern(30), 12'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30},
    {"720p_at_25_mbit", [] { return H264({}); },
     Pattern(20), 25'000'000, 1280, 720, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30},
    {"4096x2304", [] { return H264({}); },
     Pattern(3), 30'000'000, 4096, 2304, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30},
    // Slices within the level's limit, and beyond it.
    {"slices_at_the_limit", [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 61}}); },
     Pattern(6), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelHolds, H264LeastLevel}, nullptr, 30},
    {"slices_beyond_the_limit", [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 2000}}); },
     Pattern(6), 1'000'000, 640, 360, {}, {},
     "A picture holds at most 61 slices at level 3 with 640x360 frames at 30 a second", 30},
    {"slices_beyond_a_named_level", [] { return H264({{"PROFILE_IDC", 77}, {"NUM_SLICES", 100}, {"LEVEL_IDC", 31}}); },
     Pattern(6), 1'000'000, 640, 360, {}, {}, "at most 60 slices at level 3.1", 30},
    // Level 6.2's limits of Table A-1 taken when the level is chosen, and a stream beyond them refused, naming the limit:
    // its bit rate (MaxBR, by Table A-2 1.25 times in High), its frame size (MaxFS) and its macroblock rate (MaxMBPS),
    // which also bounds constant quantisers. No side is beyond A.3.1's 1055 macroblocks: none beyond 16384 is taken.
    H264Row("h264_main_at_6_2_max_br", {kMain}, 640, 360, 30, 800'000'000, 2),
    BeyondH264Row("h264_main_beyond_6_2_max_br", {kMain}, Pattern(2), 640, 360, 30, 800'000'001,
                  "H.264 cannot code 800000001 bit/s in the Main profile. The highest level, 6.2, takes at most "
                  "800 Mbit/s there"),
    H264Row("h264_high_at_6_2_max_br", {kHigh}, 640, 360, 30, 1'000'000'000, 2),
    BeyondH264Row("h264_high_beyond_6_2_max_br", {kHigh}, Pattern(2), 640, 360, 30, 1'000'000'001,
                  "H.264 cannot code 1000000001 bit/s in the High profile. The highest level, 6.2, takes at most "
                  "1000 Mbit/s there"),
    H264Row("h264_at_6_2_max_fs", {kMain}, 8192, 4352, 1, 40'000'000, 1),
    BeyondH264Row("h264_beyond_6_2_max_fs", {kMain}, kShortGrain, 8208, 4352, 1, 40'000'000,
                  "H.264 cannot code 8208x4352 pictures. The highest level, 6.2, takes at most 139264 macroblocks a "
                  "frame (MaxFS, ITU-T H.264 Table A-1), not 139536"),
    BeyondH264Row("h264_beyond_6_2_max_fs_quantisers", Quantisers(30, {kMain}), kShortGrain, 16384, 16384, 1, 0,
                  "takes at most 139264 macroblocks a frame (MaxFS, ITU-T H.264 Table A-1), not 1048576"),
    BeyondH264Row("h264_beyond_largest_side", {kMain}, kShortGrain, 16400, 64, 30, 1'000'000,
                  "H.264 cannot code 16400x64 pictures. The encoder takes widths and heights from 1 to 16384"),
    H264Row("h264_at_6_2_max_mbps_quantisers", Quantisers(30, {kMain}), 1920, 1080, 2048, 0, 2),
    BeyondH264Row("h264_beyond_6_2_max_mbps", {kMain}, Pattern(2), 1920, 1080, 2049, 100'000'000,
                  "H.264 cannot code 1920x1080 frames at 2049 a second. The highest level, 6.2, takes at most 16711680 "
                  "macroblocks a second (MaxMBPS, ITU-T H.264 Table A-1), not 16719840"),
    BeyondH264Row("h264_beyond_6_2_max_mbps_quantisers", Quantisers(30, {kMain}), Pattern(2), 1920, 1080, 2049, 0,
                  "not 16719840"),
    // A level the caller names is written as named, and the B frames keep the references they need.
    {"named_level_1_with_b_frames", [] { return H264({{"PROFILE_IDC", 77}, {"LEVEL_IDC", 10}, {"NUM_B_FRAMES", 2}}); },
     Pattern(30), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelIs(10)}, nullptr, 30},
    {"named_level_4_1", [] { return H264({{"PROFILE_IDC", 77}, {"LEVEL_IDC", 41}}); },
     Pattern(10), 1'000'000, 640, 360, {90}, {EveryPictureDecodes, H264Reordering, H264LevelIs(41)}, nullptr, 30},
    // H.264 at each level that a caller names, at a size and picture rate that it holds.
    NamedH264Row("h264_named_1", 10, {kBaseline}, 176, 144, 15, 56'000, 20),
    NamedH264Row("h264_named_1_1", 11, {kBaseline}, 176, 144, 30, 150'000, 20),
    NamedH264Row("h264_named_1_2", 12, {kMain}, 352, 288, 15, 300'000, 20),
    NamedH264Row("h264_named_1_3", 13, {kMain}, 352, 288, 30, 700'000, 20),
    NamedH264Row("h264_named_2", 20, {kMain, {"NUM_B_FRAMES", 2}}, 352, 288, 30, 1'500'000, 20),
    NamedH264Row("h264_named_2_1", 21, {kMain}, 352, 576, 25, 3'000'000, 20),
    NamedH264Row("h264_named_2_2", 22, {kHigh}, 720, 576, 12.5, 3'000'000, 12),
    NamedH264Row("h264_named_3", 30, {kMain, {"NUM_B_FRAMES", 2}}, 720, 576, 25, 8'000'000, 12),
    NamedH264Row("h264_named_3_1", 31, {kHigh, {"TRANSFORM8X8", 1}}, 1280, 720, 30, 12'000'000, 8),
    NamedH264Row("h264_named_3_2", 32, {kMain}, 1280, 720, 60, 16'000'000, 8),
    NamedH264Row("h264_named_4", 40, {kMain}, 1280, 720, 30, 16'000'000, 6),
    NamedH264Row("h264_named_4_1", 41, {kMain, {"NUM_B_FRAMES", 3}}, 1280, 720, 30, 40'000'000, 8),
    NamedH264Row("h264_named_4_2", 42, {kHigh}, 1280, 720, 60, 40'000'000, 6),
    NamedH264Row("h264_named_5", 50, {kMain}, 1280, 720, 60, 100'000'000, 6),
    NamedH264Row("h264_named_5_1", 51, {kHigh, {"NUM_B_FRAMES", 2}}, 1280, 720, 60, 200'000'000, 8),
    // Level 4.2's buffer is its own, 34816 macroblocks: sixteen frames of 1024x544, where level 4's holds fifteen.
    NamedH264Row("h264_named_4_2_buffer", 42, {kMain, {"NUM_REF_FRAMES", 16}}, 1024, 544, 30, 4'000'000, 6,
                 {H264ReferencesAre(16)}),
    // The least level that holds the frame size, each side, the macroblock rate and the bit rate, from 1 to 6.2.
    H264Row("h264_level_1", {kBaseline}, 176, 144, 15, 50'000, 20),
    H264Row("h264_level_1b", {kBaseline}, 176, 144, 15, 100'000, 20),
    H264Row("h264_level_1b_main", {kMain}, 176, 144, 15, 120'000, 20),
    H264Row("h264_level_1b_high", {kHigh}, 176, 144, 15, 150'000, 20),
    H264Row("h264_level_1_1", {kBaseline}, 176, 144, 30, 150'000, 20),
    H264Row("h264_level_1_2", {kMain}, 352, 288, 15, 300'000, 20),
    H264Row("h264_level_1_3", {kMain}, 352, 288, 30, 700'000, 20),
    H264Row("h264_level_2", {kMain}, 352, 288, 30, 1'500'000, 20),
    H264Row("h264_level_2_1", {kMain}, 352, 576, 25, 3'000'000, 20),
    H264Row("h264_level_2_2", {kMain}, 720, 576, 12.5, 3'000'000, 12),
    H264Row("h264_level_3", {kMain}, 720, 576, 25, 5'000'000, 12),
    H264Row("h264_level_3_1", {kMain}, 1280, 720, 30, 8'000'000, 8),
    H264Row("h264_level_3_2", {kMain}, 1280, 720, 60, 12'000'000, 8),
    H264Row("h264_level_4", {kHigh}, 1920, 1080, 30, 15'000'000, 4),
    H264Row("h264_level_4_1", {kMain}, 1920, 1080, 30, 30'000'000, 4),
    H264Row("h264_level_4_2", {kMain}, 1920, 1080, 60, 20'000'000, 4),
    H264Row("h264_level_5", {kMain}, 2560, 1600, 30, 40'000'000, 3),
    H264Row("h264_level_5_1", {kMain}, 3840, 2160, 30, 60'000'000, 2),
    H264Row("h264_level_6", {kMain}, 4096, 2304, 60, 60'000'000, 2),
    H264Row("h264_level_6_1", {kMain}, 4096, 2304, 120, 100'000'000, 2),
    H264Row("h264_level_6_2", {kMain}, 4096, 2304, 240, 100'000'000, 2),
    // Each side at most sqrt(8 x MaxFS) macroblocks (A.3.1): 256 wide is beyond level 3.2's 202.
    H264Row("h264_wide_side", {kMain}, 4096, 128, 30, 2'000'000, 10),
    // Rates from the lowest to Table A-1's MaxBR and just beyond it, in each profile, with and without B pictures.
    H264Row("h264_100k_320x240", {kBaseline}, 320, 240, 30, 100'000, 30),
    H264Row("h264_1m_cavlc_b3", {kMain, kCavlc, {"NUM_B_FRAMES", 3}}, 640, 360, 30, 1'000'000, 30),
    H264Row("h264_2m_cabac", {kMain}, 640, 360, 30, 2'000'000, 30),
    H264Row("h264_2m_high_b2", {kHigh, {"NUM_B_FRAMES", 2}, {"TRANSFORM8X8", 1}}, 640, 360, 30, 2'000'000, 30),
    H264Row("h264_2m_high_cavlc", {kHigh, kCavlc}, 640, 360, 30, 2'000'000, 30),
    H264Row("h264_main_at_max_br", {kMain}, 640, 360, 30, 10'000'000, 10),
    H264Row("h264_main_beyond_max_br", {kMain}, 640, 360, 30, 10'000'001, 10),
    H264Row("h264_high_at_max_br", {kHigh}, 640, 360, 30, 12'500'000, 10),
    H264Row("h264_high_beyond_max_br", {kHigh}, 640, 360, 30, 12'500'001, 10),
    H264Row("h264_baseline_at_max_br_3_1", {kBaseline}, 1280, 720, 30, 14'000'000, 8),
    // Constant quantisers, whose rate the level cannot know.
    H264Row("h264_quantiser_20", Quantisers(20, {kMain}), 640, 360, 30, 0, 30),
    H264Row("h264_quantiser_26_b3", Quantisers(26, {kMain, {"NUM_B_FRAMES", 3}}), 640, 360, 30, 0, 30),
    H264Row("h264_quantiser_44_cif", Quantisers(44, {kHigh}), 352, 288, 30, 0, 30),
    // Key pictures at the interval asked, and IDR pictures at every so many of them.
    H264Row("h264_key_10", {kMain, {"KEY_FRAME_INTERVAL", 10}}, 640, 360, 30, 1'000'000, 60,
            {H264KeyPictures(10, 1)}),
    H264Row("h264_key_12_one_idr_b3", {kMain, {"KEY_FRAME_INTERVAL", 12}, {"KEY_FRAME_IDR_INTERVAL", 0},
            {"NUM_B_FRAMES", 3}}, 640, 360, 30, 1'000'000, 60, {H264KeyPictures(12, 0)}),
    H264Row("h264_key_7_idr_3_b2", {kMain, {"KEY_FRAME_INTERVAL", 7}, {"KEY_FRAME_IDR_INTERVAL", 3},
            {"NUM_B_FRAMES", 2}}, 640, 360, 30, 1'000'000, 60, {H264KeyPictures(7, 3)}),
    H264Row("h264_key_15_idr_2_b2_referenced", {kHigh, {"KEY_FRAME_INTERVAL", 15}, {"KEY_FRAME_IDR_INTERVAL", 2},
            {"NUM_B_FRAMES", 2}, {"TREAT_B_FRAMES_AS_REFERENCE", 1}}, 640, 360, 30, 1'000'000, 60,
            {H264KeyPictures(15, 2)}),
    H264Row("h264_key_1", {kBaseline, {"KEY_FRAME_INTERVAL", 1}}, 640, 360, 30, 2'000'000, 20, {H264KeyPictures(1, 1)}),
    H264Row("h264_key_default", {kMain}, 320, 240, 30, 500'000, 200, {H264KeyPictures(90, 1)}),
    // The default rate control on camera footage of a few seconds, at low, middle and high rates, and a preset's: the
    // key pictures' excess is paid for within the clip.
    CameraH264Row("h264_camera_5s_300k", kCamera5s, 30, 300'000),
    CameraH264Row("h264_camera_5s_800k", kCamera5s, 30, 800'000),
    CameraH264Row("h264_camera_5s_2m", kCamera5s, 30, 2'000'000),
    CameraH264Row("h264_camera_10s_300k", kCamera10s, 30, 300'000),
    CameraH264Row("h264_camera_10s_800k", kCamera10s, 30, 800'000),
    CameraH264Row("h264_camera_10s_2m", kCamera10s, 30, 2'000'000),
    {"h264_camera_ipod_240p", nullptr, kCamera25, 300'000, 320, 240, {30}, {EveryPictureDecodes, RateWithin(0.05)},
     nullptr, 25, nullptr, KST_PRESET_IPOD_MP4_H264_240P},
    // Clips of scene cuts: the I pictures that the cuts bring between the key pictures are paid for within the clip.
    SceneCutRow("h264_shots_300k", KST_STREAM_TYPE_H264, kShots, 300'000),
    SceneCutRow("h264_shots_800k", KST_STREAM_TYPE_H264, kShots, 800'000),
    SceneCutRow("h264_shots_2m", KST_STREAM_TYPE_H264, kShots, 2'000'000),
    SceneCutRow("h264_cuts_300k", KST_STREAM_TYPE_H264, kCuts, 300'000),
    SceneCutRow("h264_cuts_800k", KST_STREAM_TYPE_H264, kCuts, 800'000),
    SceneCutRow("h264_cuts_2m", KST_STREAM_TYPE_H264, kCuts, 2'000'000),
    {"h264_shots_ipod_240p", nullptr, kShots, 300'000, 320, 240, {25}, {EveryPictureDecodes, RateWithin(0.05)},
     nullptr, 25, nullptr, KST_PRESET_IPOD_MP4_H264_240P},
    {"h264_cuts_ipod_240p", nullptr, kCuts, 300'000, 320, 240, {25}, {EveryPictureDecodes, RateWithin(0.05)},
     nullptr, 25, nullptr, KST_PRESET_IPOD_MP4_H264_240P},
    // The same through the MPEG-4 Visual encoder, whose I-VOPs at scene cuts are paid for alike.
    SceneCutRow("mpeg4_shots_300k", KST_STREAM_TYPE_MPEG4_VIDEO, kShots, 300'000),
    SceneCutRow("mpeg4_shots_800k", KST_STREAM_TYPE_MPEG4_VIDEO, kShots, 800'000),
    SceneCutRow("mpeg4_shots_2m", KST_STREAM_TYPE_MPEG4_VIDEO, kShots, 2'000'000),
    SceneCutRow("mpeg4_cuts_300k", KST_STREAM_TYPE_MPEG4_VIDEO, kCuts, 300'000),
    SceneCutRow("mpeg4_cuts_800k", KST_STREAM_TYPE_MPEG4_VIDEO, kCuts, 800'000),
    SceneCutRow("mpeg4_cuts_2m", KST_STREAM_TYPE_MPEG4_VIDEO, kCuts, 2'000'000),
    {"mpeg4_shots_ipod_240p", nullptr, kShots, 600'000, 320, 240, {90}, {EveryPictureDecodes, RateWithin(0.05)},
     nullptr, 25, nullptr, KST_PRESET_IPOD_MP4_MPEG4_240P},
    {"mpeg4_cuts_ipod_240p", nullptr, kCuts, 600'000, 320, 240, {90}, {EveryPictureDecodes, RateWithin(0.05)},
     nullptr, 25, nullptr, KST_PRESET_IPOD_MP4_MPEG4_240P},
    // VC-1 at low, middle and high rates, on each level of Annex D.
    Vc1RateRow("vc1_64k_qcif", 176, 144, 15, 64'000, 48),
    Vc1RateRow("vc1_level_0", 352, 288, 30, 384'000, 36),
    Vc1RateRow("vc1_rate_level_1", 352, 288, 30, 3'000'000, 24),
    Vc1RateRow("vc1_level_1", 720, 480, 30, 5'000'000, 24),
    Vc1RateRow("vc1_level_2", 1280, 720, 30, 15'000'000, 12),
    Vc1RateRow("vc1_rate_level_3", 1280, 720, 30, 25'000'000, 12),
    Vc1RateRow("vc1_rate_level_4", 1920, 1080, 30, 60'000'000, 12),
    Vc1Row("vc1_beyond_level_4", 1920, 1080, 30, 135'000'001, 2, {}, "exceed it"),
    // VC-1's level takes the picture rate.
    Vc1LevelRow("vc1_720p60", 1280, 720, 60, 6),
    Vc1LevelRow("vc1_1080p30", 1920, 1080, 30, 4),
    Vc1LevelRow("vc1_1080p60", 1920, 1080, 60, 4),
    Vc1LevelRow("vc1_4096x2160", 4096, 2160, 30, 2, "VC-1's advanced profile codes at most 16384 macroblocks a frame"),
    // VP8 in WebM at low, middle and high rates of either mode, at sizes odd and small, with key frames where the two
    // distances put them: libvpx places them within the greatest, or at it where the least is the same.
    {"vp8_100k_constant", [] { return Vp8(true); }, kMandelbrot, 100'000, 320, 180, {100},
     {EveryPictureDecodes, Vp8Frames, RateWithin(0.1)}},
    {"vp8_100k_variable", [] { return Vp8(); }, kMandelbrot, 100'000, 320, 180, {100}, {EveryPictureDecodes, Vp8Frames, RateWithin(0.1)}},
    {"vp8_1m_constant", [] { return Vp8(true); }, kMandelbrot, 1'000'000, 640, 360, {100},
     {EveryPictureDecodes, Vp8Frames, RateWithin(0.1)}},
    {"vp8_1m_variable", [] { return Vp8(); }, kMandelbrot, 1'000'000, 640, 360, {100}, {EveryPictureDecodes, Vp8Frames, RateWithin(0.1)}},
    {"vp8_20m_constant", [] { return Vp8(true); }, kMiddleGrain, 20'000'000, 1280, 720, {100},
     {EveryPictureDecodes, Vp8Frames, RateWithin(0.1)}},
    {"vp8_20m_variable", [] { return Vp8(); }, kMiddleGrain, 20'000'000, 1280, 720, {100},
     {EveryPictureDecodes, Vp8Frames, RateWithin(0.1, true)}},
    {"vp8_odd_size", [] { return Vp8(); }, kGrain, 500'000, 321, 241, {100}, {EveryPictureDecodes, Vp8Frames}},
    {"vp8_small_size", [] { return Vp8(); }, kGrain, 50'000, 16, 16, {100}, {EveryPictureDecodes, Vp8Frames}},
    {"vp8_keys_within_30", [] { return Vp8Keys(30, 0); }, kMandelbrot, 1'000'000, 640, 360, {30}, {EveryPictureDecodes, Vp8Frames}},
    {"vp8_keys_every_25", [] { return Vp8Keys(25, 25); }, kMandelbrot, 1'000'000, 640, 360, {25, true}, {EveryPictureDecodes, Vp8Frames}},
    {"vp8_keys_every_7", [] { return Vp8Keys(7, 7); }, kGrain, 1'000'000, 640, 360, {7, true}, {EveryPictureDecodes, Vp8Frames}},
    {"vp8_every_frame_a_key", [] { return Vp8Keys(1, 1); }, kShortGrain, 1'000'000, 640, 360, {1, true}, {EveryPictureDecodes, Vp8Frames}},
    // WebM gives the display size in pixels alone, so the 853.3 pixels of 720x480 at 16:9 are written as 853, as
    // ffmpeg writes them, and read as a sample aspect of 853:720 for 32:27.
    {"vp8_480_wide", [] { return Vp8().DisplayRatio(16, 9); }, kShortGrain, 2'000'000, 720, 480, {100},
     {EveryPictureDecodes, Vp8Frames, AspectIs("853:720", "853:480")}},
    {"vp8_576_narrow", [] { return Vp8().DisplayRatio(4, 3); }, kShortGrain, 2'000'000, 720, 576, {100},
     {EveryPictureDecodes, Vp8Frames, AspectIs("16:15", "4:3")}},
};
// clang-format on

// A bare stream of the pin's type (WebM for VP8), unless the row names the file's extension; those that have no
// extension of their own name their type.
Socket Target(const Row& row, int32_t type) {
    const std::string name = row.name;
    if (row.file != nullptr) return Socket::NewFile(name + "." + row.file);
    switch (type) {
        case KST_STREAM_TYPE_MPEG1_VIDEO: return Socket::NewFile(name + ".m1v");
        case KST_STREAM_TYPE_MPEG2_VIDEO: return Socket::NewFile(name + ".m2v");
        case KST_STREAM_TYPE_MPEG4_VIDEO: return Socket::NewFile(name + ".m4v").Type(type);
        case KST_STREAM_TYPE_H263: return Socket::NewFile(name + ".h263").Type(type);
        case KST_STREAM_TYPE_H261: return Socket::NewFile(name + ".h261").Type(type);
        case KST_STREAM_TYPE_H264: return Socket::NewFile(name + ".h264");
        case KST_STREAM_TYPE_VC1: return Socket::NewFile(name + ".vc1").Type(type);
        case KST_STREAM_TYPE_VP8: return Socket::NewFile(name + ".webm");
        default: throw std::logic_error("no bare stream for this row's type");
    }
}

// The shots one after another, each at 25 a second and scaled to 640x272.
Path ShotsFile(const Source& source) {
    std::string inputs;
    std::string graph;
    std::string joined;
    for (size_t index = 0; index < source.shots.size(); ++index) {
        const Shot& shot = source.shots[index];
        const std::string number = std::to_string(index);
        inputs += "-i " + Quote(corpus::File(shot.file)) + " ";
        graph += "[" + number +
                 ":v]fps=25,scale=640:272,setsar=1,format=yuv420p,trim=start_frame=" + std::to_string(shot.first) +
                 ":end_frame=" + std::to_string(shot.first + shot.count) + ",setpts=PTS-STARTPTS[v" + number + "];";
        joined += "[v" + number + "]";
    }
    graph += joined + "concat=n=" + std::to_string(source.shots.size()) + ":v=1[out]";
    return referee::Fixture(std::string(source.name) + ".mp4",
                            inputs + "-filter_complex \"" + graph + "\" -map \"[out]\" -frames:v " +
                                std::to_string(source.frames) + " -c:v libx264 -preset ultrafast -qp 4");
}

Path SourceFile(const Row& row) {
    const Source& source = row.source;
    if (!source.shots.empty()) return ShotsFile(source);
    if (source.camera != nullptr) {
        return referee::Fixture(std::string(source.name) + ".mp4",
                                "-i " + Quote(corpus::File(source.camera)) + " -map 0:v:0 -frames:v " +
                                    std::to_string(source.frames) +
                                    " -vf scale=640:360 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 4");
    }
    if (source.filter != nullptr) {
        return referee::Fixture(std::string(source.name) + ".mp4",
                                std::string("-f lavfi -i \"") + source.filter + "\" -frames:v " +
                                    std::to_string(source.frames) +
                                    " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 4");
    }
    char rate[32];
    std::snprintf(rate, sizeof rate, "%g", row.pictureRate);
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    return referee::Fixture(size + "-" + rate + "-" + std::to_string(source.frames) + ".mp4",
                            "-f lavfi -i \"testsrc2=size=" + size + ":rate=" + rate + "\" -frames:v " +
                                std::to_string(source.frames) +
                                " -pix_fmt yuv420p -c:v libx264 -preset ultrafast -qp 10");
}

class StreamRules : public testing::TestWithParam<Row> {};

TEST_P(StreamRules, HoldsItsStandardsRules) {
    const Row& row = GetParam();
    if (row.source.camera != nullptr) {
        SKIP_WITHOUT_CORPUS_FILES(row.source.camera);
    }
    for (const Shot& shot : row.source.shots) {
        SKIP_WITHOUT_CORPUS_FILES(shot.file);
    }
    const Socket input = Socket::File(SourceFile(row));
    int32_t type = KST_STREAM_TYPE_UNKNOWN;
    const Socket target = [&row, &type] {
        if (row.preset != nullptr) return Socket::Preset(row.preset, row.name);
        const Pin output =
            row.pin().Bitrate(static_cast<int32_t>(row.bitRate)).Size(row.width, row.height).FrameRate(row.pictureRate);
        type = StreamInfo_streamType(output.Info());
        return Target(row, type).Add(output);
    }();
    if (row.refusal) {
        const Error error = ErrorOf(input, target);
        EXPECT_NE(error, Error{});
        EXPECT_NE(error.hint.find(row.refusal), std::string::npos) << error;
        return;
    }
    const Path stream = Convert(input, target);
    EXPECT_EQ(Complaints(stream, type), "");
    EveryPictureAndItsKeys(row, stream, type);
    for (const Check& check : row.checks) check(row, stream);
}

INSTANTIATE_TEST_SUITE_P(Encoders, StreamRules, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
