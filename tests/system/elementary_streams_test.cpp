// Files of one bare stream, and the ID3 tags around MPEG audio.
#include <gmock/gmock.h>

#include <algorithm>
#include <regex>
#include <set>

#include "support/corpus.h"
#include "support/packets.h"

namespace test {
namespace {

using testing::Contains;

constexpr std::array<uint8_t, 3> kStartCode = {0, 0, 1};
using testing::Pair;

struct StreamCase {
    const char* name;
    const char* file;
    int32_t type;
    const char* options;

    bool IsVideo() const { return type == KST_STREAM_TYPE_MPEG1_VIDEO || type == KST_STREAM_TYPE_MPEG2_VIDEO; }
    Pin Copy() const { return IsVideo() ? Video() : Audio(); }
    Path Fixture() const {
        return referee::Fixture(file,
                                (IsVideo() ? referee::VideoSource(64, 48, 25) : referee::AudioSource(48000)) + options);
    }
};

constexpr StreamCase kMp3 = {"mp3", "a.mp3", KST_STREAM_TYPE_MPEG_AUDIO, "-q:a 4 -write_xing 0"};
constexpr StreamCase kMpeg2 = {"mpeg2", "v.m2v", KST_STREAM_TYPE_MPEG2_VIDEO,
                               "-g 9 -bf 2 -flags +cgop -sc_threshold 1000000000"};
constexpr StreamCase kCases[] = {
    kMp3,
    {"mp3_low_rate", "a.mp3", KST_STREAM_TYPE_MPEG_AUDIO, "-ar 11025 -write_xing 0"},
    {"mp2", "a.mp2", KST_STREAM_TYPE_MPEG_AUDIO, "-ar 44100"},
    {"ac3", "a.ac3", KST_STREAM_TYPE_AC3, "-ar 44100 -ac 6"},
    {"dts", "a.dts", KST_STREAM_TYPE_DTS, "-strict experimental"},
    {"adts", "a.aac", KST_STREAM_TYPE_AAC, ""},
    {"mpeg1", "v.m2v", KST_STREAM_TYPE_MPEG1_VIDEO, "-c:v mpeg1video -f mpeg1video"},
    kMpeg2,
};

class ElementaryStream : public testing::TestWithParam<StreamCase> {};

TEST_P(ElementaryStream, HasTheRefereesPacketsAndDescriptionThroughShortReads) {
    const StreamCase& c = GetParam();
    AppStream stream(ReadFile(c.Fixture()));
    stream.raggedReads = true;
    const auto packets = PullAll(Socket::Stream(c.type, stream), c.Copy());
    EXPECT_TRUE(SamePackets(packets, RefereePackets(c.Fixture(), c.IsVideo() ? "v" : "a")));

    const Pin pin = Probe(c.Fixture()).PinAt(0);
    const referee::Record expected = referee::Probe(c.Fixture()).at(0);
    EXPECT_EQ(StreamInfo_streamType(pin.Info()), c.type);
    if (c.IsVideo()) {
        EXPECT_EQ(VideoStreamInfo_frameWidth(pin.Info()), std::stoi(expected.at("width")));
        // 25 pictures, the last of them in decoding order a B picture shown before the P picture ahead of it.
        EXPECT_NEAR(StreamInfo_duration(pin.Info()), 1.0, 1e-9);
    } else {
        EXPECT_EQ(AudioStreamInfo_sampleRate(pin.Info()), std::stoi(expected.at("sample_rate")));
        EXPECT_EQ(AudioStreamInfo_channels(pin.Info()), std::stoi(expected.at("channels")));
        EXPECT_NEAR(packets.back().startTime, RefereePackets(c.Fixture(), "a").back().time, 1e-3);
        EXPECT_DOUBLE_EQ(StreamInfo_duration(pin.Info()), packets.back().endTime);
    }
}

TEST_P(ElementaryStream, ReportsAFailedReadAndAForeignFile) {
    const StreamCase& c = GetParam();
    AppStream failing(ReadFile(c.Fixture()));
    failing.failsFrom = std::ssize(failing.bytes) / 2;
    EXPECT_EQ(ErrorOf(Socket::Stream(c.type, failing), Socket::Bare().Add(c.Copy())),
              Error::Codec(KST_CODEC_ERROR_STREAM_READ));
    AppStream foreign(Bytes(3000, 'x'));
    EXPECT_EQ(ErrorOf(Socket::Stream(c.type, foreign), Socket::Bare().Add(c.Copy())),
              Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
}

INSTANTIATE_TEST_SUITE_P(, ElementaryStream, testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The first frame, whose damaged sync word leaves the stream beginning with none, and one that fewer frames follow than
// a search normally asks for, through short reads.
TEST(ElementaryAudio, LosesOnlyTheFrameWhoseHeaderIsDamaged) {
    for (const StreamCase& c : std::span(kCases).first(6)) {
        for (const bool first : {true, false}) {
            auto expected = RefereePackets(c.Fixture(), "a");
            const auto damaged = first ? expected.begin() : expected.end() - 3;
            damaged->data[0] = 0;
            AppStream stream;
            stream.raggedReads = true;
            for (const auto& packet : expected)
                stream.bytes.insert(stream.bytes.end(), packet.data.begin(), packet.data.end());
            expected.erase(damaged);
            EXPECT_TRUE(SamePackets(PullAll(Socket::Stream(c.type, stream), Audio()), expected))
                << c.name << (first ? ", first frame" : "");
        }
    }
}

TEST(ElementaryStreams, ResumeAtTheFrameOrTheGroupThatHoldsTheStart) {
    const auto sound = RefereePackets(kMp3.Fixture(), "a");
    EXPECT_EQ(PullAll(Socket::File(kMp3.Fixture()).StartAt(0.25), Audio()).at(0).data,
              sound.at(10).data);  // 24 ms each.

    const auto pictures = PullAll(Socket::File(kMpeg2.Fixture()), Video());
    const auto opensSequence = [](const Packet& packet) { return packet.data.at(3) == 0xB3; };
    const auto group = std::find_if(pictures.begin() + 1, pictures.end(), opensSequence);
    ASSERT_NE(group, pictures.end());
    EXPECT_EQ(PullAll(Socket::File(kMpeg2.Fixture()).StartAt(group->startTime + 0.05), Video()).at(0).data,
              group->data);
}

// A demultiplexer can only guess where a time lies in a stream without times, so a decoded one is read from its first
// picture, and the pictures before the start position are dropped.
TEST(ElementaryVideo, DecodesAStreamWithoutTimesFromItsStartPosition) {
    const struct {
        const char* file;
        int32_t type;
        const char* options;
    } cases[] = {
        {"start.h264", KST_STREAM_TYPE_H264, " -c:v libx264 -g 8 -bf 2"},
        {"start.cmp", KST_STREAM_TYPE_MPEG4_VIDEO, " -c:v mpeg4 -g 8 -bf 1 -f m4v"},
    };
    for (const auto& c : cases) {
        const Path clip = referee::Fixture(c.file, referee::VideoSource(64, 48, 25) + c.options);
        const auto pictures = [&](double start) {
            return PullAll(Socket::File(clip).Type(c.type).StartAt(start), Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
        };
        const auto all = pictures(0);
        const auto late = pictures(0.4);
        // MPEG-4 planes come at their own times, the first of them a plane or more after 0.
        const auto first =
            std::ranges::find_if(all, [](const Packet& packet) { return packet.startTime >= 0.4 - 1e-9; });
        ASSERT_EQ(all.size(), 25) << c.file;
        ASSERT_EQ(late.size(), all.end() - first) << c.file;
        EXPECT_EQ(late[0].data, first->data) << c.file;
        EXPECT_EQ(late[0].startTime, 0) << c.file;
        EXPECT_NEAR(late.back().startTime, all.back().startTime - first->startTime, 1e-9) << c.file;
    }
}

// From a start position a decoded elementary audio file gives what the referee decodes of the whole file, less the
// samples before the position, to the sample: each decoder begins early enough to fill its bit reservoir, overlap and
// synthesis filter, and ADTS, which cannot seek, is decoded from its first frame. MP4 holds two of the decoders behind
// a demultiplexer that seeks; its edit lists skip the priming samples, here as in the referee.
TEST(ElementaryAudio, DecodesFromItsStartPositionWhatTheWholeFileGivesThere) {
    const struct {
        const char* file;
        std::string options;
        const char* referee;  // How the referee reads the whole file.
        int maxDifference = 1;
        double minSnr = 0;  // Instead of the largest difference, for a decoder that dithers.
        double start = 1.0;
        int32_t type = KST_STREAM_TYPE_UNKNOWN;
    } cases[] = {
        {"start.mp3", "-write_xing 0", "-c:a mp3float"},
        {"start.mp3", "-ar 22050 -b:a 32k -write_xing 0", "-c:a mp3float"},
        {"start.mp2", "", "-c:a mp2float"},
        {"start.ac3", "", "", 0, 35},
        {"start.ac3", "", "", 0, 35, 29 * 1536 / 44100.0 + 0.0002},  // in the first block of a frame
        {"start.aac", "-aac_pns 0", ""},                             // without the random noise of noise substitution
        {"start.mp4", "-aac_pns 0", ""},
        {"start-mp3.mp4", "-c:a libmp3lame", ""},
        {"start.wav", "", "", 0},
        {"start.raw", "-f s16le", "-f s16le -ar 44100 -ac 2", 0, 0, 1.0, KST_STREAM_TYPE_LPCM},
    };
    for (const auto& c : cases) {
        const int rate = c.options.find("22050") != std::string::npos ? 22050 : 44100;
        const Path clip = referee::Fixture(c.file, referee::AudioSource(rate, 2, 3.0) + c.options);
        const auto whole = referee::DecodeAudio(clip, "", c.referee);
        Socket input = Socket::File(clip).StartAt(c.start);
        if (c.type == KST_STREAM_TYPE_LPCM) input = input.Type(c.type).Add(Pcm(rate, 2));
        const auto late = AsSamples<int16_t>(Join(PullAll(input, Audio(KST_STREAM_TYPE_LPCM).Bits(16))));

        const std::string name = std::string(c.file) + " " + c.options + " from " + std::to_string(c.start);
        const auto expected = std::span(whole).subspan(static_cast<size_t>(c.start * rate) * 2);
        EXPECT_EQ(late.size(), expected.size()) << name;
        if (late.size() != expected.size()) continue;
        const auto firstFrame = [](std::span<const int16_t> samples) { return samples.first(2 * 1536); };
        if (c.minSnr > 0) {
            EXPECT_GT(Snr(late, expected), c.minSnr) << name;
            EXPECT_GT(Snr(firstFrame(late), firstFrame(expected)), c.minSnr) << name;
        } else {
            EXPECT_LE(MaxDifference(late, expected), c.maxDifference) << name;
        }
    }
}

// A copy of ADTS, which cannot seek, begins with the frame that holds the start position.
TEST(ElementaryAudio, CopiesAdtsFromTheFrameThatHoldsTheStart) {
    const Path clip = referee::Fixture("start.aac", referee::AudioSource(44100, 2, 3.0) + "-aac_pns 0");
    const auto frames = RefereePackets(clip, "a");
    const auto late = PullAll(Socket::File(clip).StartAt(1.0), Audio());
    const auto holds = frames.begin() + 44100 / 1024;  // 1024 samples a frame
    ASSERT_EQ(late.size(), frames.end() - holds);
    EXPECT_EQ(late.front().data, holds->data);
    EXPECT_EQ(late.back().data, frames.back().data);
}

// The times of the pictures of a 25 Hz MPEG-2 stream of empty pictures, and its duration, in fields.
struct EmptyPicture {
    int temporalReference;
    int type;  // 1 I, 2 P, 3 B.
    int structure = 3;
    bool repeatFirstField = false;
    bool beginsGroup = false;  ///< Behind an open group's header.
};

struct Timing {
    std::vector<long> pictures;
    long duration = 0;

    bool operator==(const Timing&) const = default;
};

void PrintTo(const Timing& timing, std::ostream* out) {
    *out << testing::PrintToString(timing.pictures) << " lasting " << timing.duration;
}

Timing FieldTiming(const std::vector<EmptyPicture>& pictures) {
    Bytes bytes = {0,    0, 1, 0xB3, 0x04, 0x00, 0x30, 0x13, 0xFF, 0xFF, 0xE0,
                   0x18, 0, 0, 1,    0xB5, 0x14, 0x82, 0,    1,    0,    0};
    for (const auto& [reference, type, structure, repeat, group] : pictures) {
        // ISO/IEC 13818-2, 6.2.2.6: a time code of 0 with its marker bit, closed_gop 0.
        if (group) bytes.insert(bytes.end(), {0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
        const int values[] = {0,
                              0,
                              1,
                              0,
                              reference >> 2,
                              (reference & 3) << 6 | type << 3 | 7,
                              0xFF,
                              0xFB,
                              0xB8,
                              0,
                              0,
                              1,
                              0xB5,
                              0x8F,
                              0xFF,
                              0xF0 | structure,
                              repeat ? 2 : 0,
                              0x80,
                              0,
                              0,
                              1,
                              1,
                              0x55};
        bytes.insert(bytes.end(), std::begin(values), std::end(values));
    }
    const Path file = TempFile("empty.m2v", bytes);
    Timing timing{.duration = std::lround(50 * StreamInfo_duration(Probe(file).PinAt(0).Info()))};
    for (const Packet& packet : PullAll(Socket::File(file), Video()))
        timing.pictures.push_back(std::lround(50 * packet.startTime));
    return timing;
}

// A stream lasts the fields that its pictures fill, whichever of them is decoded last.
TEST(ElementaryVideo, TimesFramesFieldsAndPulldown) {
    EXPECT_EQ(FieldTiming({{0, 1}, {3, 2}, {1, 3}, {2, 3}, {4, 1}}), (Timing{{2, 8, 4, 6, 10}, 10}));
    EXPECT_EQ(FieldTiming({{0, 1}, {3, 2}, {1, 3}, {2, 3}}), (Timing{{2, 8, 4, 6}, 8}));
    EXPECT_EQ(FieldTiming({{0, 1, 1}, {0, 1, 2}, {1, 2}, {2, 2, 2}, {2, 2, 1}}), (Timing{{2, 3, 4, 6, 7}, 6}));
    EXPECT_EQ(FieldTiming({{0, 1, 3, true}, {1, 2}, {2, 2, 3, true}, {3, 2}}), (Timing{{2, 5, 7, 10}, 10}));
    // Field pairs among frames under pulldown last two fields each, as the frames without repeat_first_field do.
    EXPECT_EQ(FieldTiming({{0, 1, 1},
                           {0, 2, 2},
                           {1, 2, 3, true},
                           {3, 2, 3, true},
                           {2, 3, 2},
                           {2, 3, 1},
                           {6, 1, 2},
                           {6, 2, 1},
                           {4, 3, 3},
                           {5, 3, 3, true}}),
              (Timing{{2, 3, 4, 9, 7, 8, 17, 18, 12, 14}, 17}));
}

// An open group's B pictures that come before its I picture are shown before it, though their temporal_reference
// goes on from the group before, as one encoder writes them: 4 and 5 after an I picture of 0 in a group after four
// pictures. The group's others keep their places behind its I picture.
TEST(ElementaryVideo, ShowsLeadingPicturesBeforeTheirGroupsIPicture) {
    const std::vector<EmptyPicture> counted = {
        {0, 1, 3, false, true}, {3, 2}, {1, 3}, {2, 3}, {0, 1, 3, false, true}, {4, 3}, {5, 3}, {3, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(FieldTiming(counted), (Timing{{2, 8, 4, 6, 14, 10, 12, 20, 16, 18}, 20}));
    // As ISO/IEC 13818-2 numbers them, from the group's start.
    const std::vector<EmptyPicture> standard = {
        {0, 1, 3, false, true}, {3, 2}, {1, 3}, {2, 3}, {2, 1, 3, false, true}, {0, 3}, {1, 3}, {5, 2}, {3, 3}, {4, 3}};
    EXPECT_EQ(FieldTiming(standard), (Timing{{2, 8, 4, 6, 14, 10, 12, 20, 16, 18}, 20}));
}

// The checksum of each picture that ffmpeg shows of a file, in the order shown, and what it says at the level of
// warnings, without the numbers in it.
struct ShownPictures {
    std::vector<std::string> checksums;
    std::set<std::string> messages;
};

ShownPictures Show(const Path& file, const std::string& inputOptions = "", const std::string& outputOptions = "") {
    const ProcessResult result = Run("ffmpeg -nostdin -v warning -threads 1 " + inputOptions + " -i " + Quote(file) +
                                     " -map 0:v:0 " + outputOptions + " -f framemd5 -");
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    ShownPictures shown;
    for (const std::string& line : Split(result.output, '\n')) {
        if (!line.empty() && line[0] != '#') shown.checksums.push_back(line.substr(line.rfind(',') + 1));
    }
    for (std::string line : Split(result.errors, '\n')) {
        line = std::regex_replace(line, std::regex(R"(^\[[^\]]* @ 0x[0-9a-f]+\] |^.*: |[0-9]+)"), "");
        if (!line.empty()) shown.messages.insert(line);
    }
    return shown;
}

// The copy shows what the stream shows, and ffmpeg finds nothing in it to complain of that it does not find in the
// stream, unless it is told to `tolerate` the message: with its times as stored, and with ffmpeg's own handling of
// them, which starts the file where its edit list says or else at its first sample in decoding order.
void ExpectSamePictures(const Path& stream, const Path& copy, const std::string& tolerated = "",
                        const std::string& streamOptions = "") {
    const ShownPictures expected = Show(stream, "", streamOptions);
    for (const char* copyOptions : {"-copyts", ""}) {
        SCOPED_TRACE(copyOptions);
        const ShownPictures actual = Show(copy, copyOptions);
        EXPECT_EQ(actual.checksums, expected.checksums);
        std::vector<std::string> news;
        std::ranges::set_difference(actual.messages, expected.messages, std::back_inserter(news));
        std::erase(news, tolerated);
        // A stream that shows pictures before its first key frame can only be started there by an edit list, and
        // ffmpeg, which looks for a key frame shown no later than the edit's start, says that it found none.
        std::erase_if(news, [](const std::string& message) {
            return message.find("edit list") != std::string::npos &&
                   (message.find("Missing key frame while searching for timestamp") != std::string::npos ||
                    message.find("Cannot find an index entry before timestamp") != std::string::npos);
        });
        EXPECT_THAT(news, testing::IsEmpty());
    }
}

// The times of a bare stream come from the order in which its pictures are shown: B pictures, pyramids, field pairs,
// memory management operation 5 and every type of picture order count among them.
TEST(BareVideo, CopiedIntoMp4ShowsEachPictureOfTheCorpusH264StreamsOnceInOrder) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const corpus::Entry& entry : corpus::Entries("h264/")) {
        // Without a checksum ffmpeg cannot decode it; one picture alone has no duration to tell ffmpeg its rate.
        if (entry.md5.empty() || entry.frames < 2 || !exists(entry.path)) continue;
        SCOPED_TRACE(entry.name);
        ++tested;
        const Path copy =
            Convert(Socket::File(entry.path), Socket::NewFile(corpus::TestName(entry.name) + ".mp4").Add(Video()));
        ExpectSamePictures(entry.path, copy);
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no H.264 stream that ffmpeg decodes";
}

// Bare MPEG-4 of the corpus, with B-VOPs, or cut from several streams so that its clock starts again at each layer
// header. ffmpeg times such a stream by its planes, and drops those whose time goes back, so all of its pictures are
// the reference.
TEST(BareVideo, CopiedIntoMp4ShowsEachPictureOfTheCorpusMpeg4StreamsOnceInOrder) {
    SKIP_WITHOUT_CORPUS();
    int tested = 0;
    for (const corpus::Entry& entry : corpus::Entries("mpeg4/")) {
        // One whose headers ffmpeg doubts gives some pictures twice.
        if (!entry.name.ends_with(".m4v") || entry.notes.find("ffmpeg reports") != std::string::npos ||
            !exists(entry.path))
            continue;
        SCOPED_TRACE(entry.name);
        ++tested;
        const Socket input = Socket::File(entry.path).Type(KST_STREAM_TYPE_MPEG4_VIDEO);
        const Path copy = Convert(input, Socket::NewFile(corpus::TestName(entry.name) + ".mp4").Add(Video()));
        ExpectSamePictures(entry.path, copy, "", "-fps_mode passthrough");
    }
    if (tested == 0) GTEST_SKIP() << "the corpus has no bare MPEG-4 stream";
}

// Bare MPEG-4 streams of other rates joined one after another, so that the second layer header brings another
// vop_time_increment_resolution: every picture once, in the order in which ffmpeg decodes the joined stream, at rising
// times.
TEST(BareVideo, CopiedIntoMp4ShowsEachPictureOfJoinedMpeg4StreamsOfOtherRatesOnce) {
    const auto planes = [](const char* rate, int frames) {
        return ReadFile(referee::Fixture("joined.m4v",
                                         referee::VideoSource(96, 64, frames, rate) + " -c:v mpeg4 -bf 2 -g 8 -f m4v"));
    };
    for (const auto& [first, second] : {std::pair("25", "25"), {"25", "30000/1001"}, {"30000/1001", "25"}}) {
        SCOPED_TRACE(std::string(first) + " + " + second);
        Bytes joined = planes(first, 60);
        const Bytes after = planes(second, 50);
        joined.insert(joined.end(), after.begin(), after.end());
        const Path bare = TempFile("joined.m4v", joined);
        const Socket input = Socket::File(bare).Type(KST_STREAM_TYPE_MPEG4_VIDEO);
        const Path copy = Convert(input, Socket::NewFile("joined.mp4").Add(Video()));
        // ffmpeg would show the copy at one rate, dropping pictures of the faster stream.
        const ShownPictures shown = Show(copy, "", "-fps_mode passthrough");
        EXPECT_EQ(shown.checksums, Show(bare, "", "-fps_mode passthrough").checksums);
        EXPECT_THAT(shown.messages, testing::IsEmpty());
        std::vector<int64_t> times;
        for (const auto& packet : referee::Probe(copy, "-select_streams v -show_entries packet=pts")) {
            times.push_back(std::stoll(packet.at("pts")));
        }
        ASSERT_EQ(times.size(), 110U);
        std::ranges::sort(times);
        EXPECT_EQ(std::ranges::adjacent_find(times), times.end()) << "two pictures at one time";
    }
}

// Pyramids of B pictures in open groups, into MP4 and into a transport stream; and MPEG-4 Part 2 with B-VOPs.
TEST(BareVideo, CopiedShowsEachPictureOnceInOrder) {
    const Path pyramids = referee::Fixture(
        "pyramids.h264", referee::VideoSource(96, 64, 40) +
                             " -c:v libx264 -bf 3 -g 12 -sc_threshold 0 -x264-params open-gop=1:b-pyramid=2");
    for (const char* name : {"pyramids.mp4", "pyramids.ts"}) {
        SCOPED_TRACE(name);
        ExpectSamePictures(pyramids, Convert(Socket::File(pyramids), Socket::NewFile(name).Add(Video())));
    }

    const Path planes = referee::Fixture("b.m4v", referee::VideoSource(96, 64, 30) + " -c:v mpeg4 -bf 2 -f m4v");
    for (const std::string name : {"planes.mp4", "planes.ts"}) {
        SCOPED_TRACE(name);
        const Socket input = Socket::File(planes).Type(KST_STREAM_TYPE_MPEG4_VIDEO);
        // ffmpeg finds B-VOPs in a transport stream, whose decoding time is their presentation time, out of order; its
        // own copy of the stream into one draws other complaints.
        ExpectSamePictures(planes, Convert(input, Socket::NewFile(name).Add(Video())),
                           name.ends_with(".ts") ? "DTS  <  out of order" : "");
    }
}

// A bare H.264 stream copied into a bare stream is the source byte for byte, as ffmpeg's copy is: ended by its last
// slice, and by an end-of-sequence or end-of-stream unit (H.264 7.4.1.2.3) after it, which a parser such as GStreamer's
// takes for damage when bytes follow it.
TEST(BareVideo, CopiedIntoABareStreamIsTheSourceByteForByte) {
    const Bytes stream = ReadFile(
        referee::Fixture("bare.h264", referee::VideoSource(96, 64, 12) + " -c:v libx264 -bf 2 -g 6 -sc_threshold 0"));
    for (const uint8_t type : {0, 10, 11}) {
        SCOPED_TRACE(testing::Message() << "last unit of type " << int(type));
        Bytes source = stream;
        if (type != 0) source.insert(source.end(), {0, 0, 0, 1, type});
        const Path bare = TempFile("ends.h264", source);
        const Bytes copy = ReadFile(Convert(Socket::File(bare), Socket::NewFile("copy.h264").Add(Video())));
        EXPECT_EQ(copy.size(), source.size());
        EXPECT_TRUE(copy == source);
    }
}

// An open group of pictures cut at its I picture, which is not IDR: only its recovery point message tells a reader of
// the copy that decoding may start there.
TEST(BareVideo, CopiedIntoMp4FromARecoveryPointShowsEachPicture) {
    const Bytes stream = ReadFile(referee::Fixture(
        "open_groups.h264",
        referee::VideoSource(96, 64, 40) + " -c:v libx264 -bf 3 -g 12 -sc_threshold 0 -x264-params open-gop=1"));
    constexpr uint8_t kSei[] = {0, 0, 1, 6};
    constexpr uint8_t kRecoveryPoint[] = {0, 0, 1, 6, 6};  // H.264 D.1.8: the message of payload type 6 first.
    const auto headersEnd = std::ranges::search(stream, kSei).begin();
    const auto recoveryPoint = std::ranges::search(stream, kRecoveryPoint).begin();
    ASSERT_NE(recoveryPoint, stream.end());
    Bytes cut(stream.begin(), headersEnd);
    cut.insert(cut.end(), recoveryPoint, stream.end());
    const Path bare = TempFile("recovery_point.h264", cut);
    ExpectSamePictures(bare, Convert(Socket::File(bare), Socket::NewFile("recovery_point.mp4").Add(Video())));
}

// `stream`, an H.264 byte stream, without the parameter sets that come after its first slice.
Bytes WithParameterSetsOnlyAtTheStart(const Bytes& stream) {
    std::vector<size_t> starts;
    for (auto at = stream.begin();
         (at = std::search(at, stream.end(), kStartCode.begin(), kStartCode.end())) != stream.end();
         at += kStartCode.size()) {
        starts.push_back(at - stream.begin());
    }
    Bytes kept(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(starts.empty() ? 0 : starts[0]));
    bool sliceSeen = false;
    for (size_t unit = 0; unit < starts.size(); ++unit) {
        const size_t end = unit + 1 < starts.size() ? starts[unit + 1] : stream.size();
        const int type = stream.at(starts[unit] + kStartCode.size()) & 0x1F;  // H.264 Table 7-1.
        sliceSeen = sliceSeen || type == 1 || type == 5;
        if (sliceSeen && (type == 7 || type == 8)) continue;
        kept.insert(kept.end(), stream.begin() + static_cast<ptrdiff_t>(starts[unit]),
                    stream.begin() + static_cast<ptrdiff_t>(end));
    }
    return kept;
}

// H.264 7.4.1.2.1: a stream may give its parameter sets once, at its start, and then an IDR picture or an intra
// picture at a recovery point every so often. A copy from a position carries the last SPS and PPS before it in front
// of its first picture, as a decode from the start has them, so that ffmpeg decodes the copy's pictures as the last
// of the whole stream's. A stream read from a position gives its pictures no times, which a transport stream needs.
TEST(BareVideo, CopiedFromAPositionCarriesTheParameterSetsOfItsStart) {
    const Bytes x264 = ReadFile(referee::Fixture(
        "repeated_sets.h264", referee::VideoSource(176, 144, 150) + " -c:v libx264 -preset veryfast -g 15 -bf 2"));
    const Bytes once = WithParameterSetsOnlyAtTheStart(x264);
    const auto count = [](const Bytes& bytes, const Bytes& unit) {
        int found = 0;
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), unit.begin(), unit.end())) != bytes.end();
             ++at)
            ++found;
        return found;
    };
    const Bytes sps = {0, 0, 1, 0x67};
    ASSERT_EQ(count(x264, sps), 10);
    ASSERT_EQ(count(once, sps), 1);
    std::vector<Path> sources = {TempFile("sets_once.h264", once)};
    // An IDR picture every 30 pictures, and one IDR picture and a recovery point every 15, with B pictures.
    for (const char* name : {"h264/BA_MW_D.h264", "h264/HPCV_BRCM_A.h264"}) {
        if (corpus::Missing({name}).empty()) sources.push_back(corpus::File(name));
    }
    for (const Path& source : sources) {
        const Bytes whole = referee::DecodeVideo(source);
        for (const double start : {0.5, 1.0, 2.0, 3.0}) {
            const std::string name = source.filename().string() + " from " + testing::PrintToString(start) + " s";
            for (const char* output : {"from.h264", "from.mp4"}) {
                Bytes pictures;
                try {
                    pictures = referee::DecodeVideo(
                        Convert(Socket::File(source).StartAt(start), Socket::NewFile(output).Add(Video())));
                } catch (const std::runtime_error& error) {
                    ADD_FAILURE() << name << ", into " << output << ": " << error.what();
                    continue;
                }
                ASSERT_FALSE(pictures.empty()) << name << ", into " << output;
                ASSERT_LT(pictures.size(), whole.size()) << name << ", into " << output;
                EXPECT_TRUE(std::equal(pictures.begin(), pictures.end(), whole.end() - std::ssize(pictures)))
                    << name << ", into " << output;
            }
            const Error refused = ErrorOf(Socket::File(source).StartAt(start), Socket::NewFile("from.ts").Add(Video()));
            EXPECT_NE(refused.hint.find("begins with a picture without a time"), std::string::npos)
                << name << ": " << refused;
        }
    }
}

TEST(Id3, ReadsTheRefereesTagsInEveryVersion) {
    const Path cover = referee::Fixture("cover.png", "-f lavfi -i testsrc=size=16x16 -frames:v 1");
    for (const std::string version : {"3", "4"}) {
        const Tags tags(Probe(referee::Fixture(
            "tagged.mp3",
            referee::AudioSource() + "-i " + Quote(cover) +
                " -map 0 -map 1 -c:v copy -metadata title='Tïtle ♪' -metadata artist=Someone -id3v2_version " +
                version)));
        EXPECT_THAT(tags.texts, testing::IsSupersetOf({Pair("Title", "Tïtle ♪"), Pair("LeadArtist", "Someone")}));
        EXPECT_THAT(tags.pictures, testing::ElementsAre(ReadFile(cover)));
    }

    Bytes file = ReadFile(kMp3.Fixture());
    std::string tag = "TAGOld  ";
    tag.resize(126);
    tag += "\xC8\x11";
    file.insert(file.end(), tag.begin(), tag.end());
    EXPECT_THAT(Tags(Probe(TempFile("old.mp3", file))).texts,
                testing::IsSupersetOf({Pair("Title", "Old"), Pair("TrackNum", "200"), Pair("Genre", "(17) Rock")}));
}

TEST(Id3, GivesTheCorpusFilesTitlesAndPictures) {
    SKIP_WITHOUT_CORPUS_FILES("tags/apev2-lyricsv2.mp3", "tags/id3v1.mp3", "tags/id3v1v2-combined.mp3",
                              "tags/id3v2.3_UTF16.mp3", "tags/id3v2.4.mp3", "tags/id3v2.4_UTF8.mp3",
                              "tags/sample_v2_4_unsynch.mp3", "tags/silence-44-s.mp3");
    for (const char* name : {"apev2-lyricsv2", "id3v1", "id3v1v2-combined", "id3v2.3_UTF16", "id3v2.4", "id3v2.4_UTF8",
                             "sample_v2_4_unsynch", "silence-44-s"}) {
        const corpus::Entry entry = corpus::Find(std::string("tags/") + name + ".mp3");
        const Tags tags(Probe(entry.path));
        EXPECT_THAT(tags.texts,
                    Contains(Pair("Title", referee::Probe(entry.path, "-show_format").at(0).at("TAG:title"))))
            << name;
        if (entry.notes.find("cover picture") == std::string::npos) continue;
        EXPECT_THAT(tags.pictures, Contains(RefereePackets(entry.path, "v").at(0).data)) << name;
    }
    // The others' tags are of kinds that are passed over, and must not harm the sound.
    for (const corpus::Entry& entry : corpus::Entries("tags/")) {
        if (entry.path.extension() != ".mp3" || entry.frames == 0) continue;
        EXPECT_NEAR(StreamInfo_duration(Probe(entry.path).PinAt(0).Info()), static_cast<double>(entry.frames) / 44100,
                    0.1)
            << entry.name;
    }
}

}  // namespace
}  // namespace test
