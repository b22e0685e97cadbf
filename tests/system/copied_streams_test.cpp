// Copies that keep what their source says: what a player is told to show and to leave out, how long the last frame
// lasts, and what one container cannot say of a stream, judged by ffmpeg and ffprobe.
#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

double Seconds(const Path& file, const char* entry) {
    const auto found = referee::Probe(file, std::string("-show_entries ") + entry);
    if (found.empty()) return -1;
    const std::string& value = found.front().begin()->second;
    return value == "N/A" ? -1 : std::stod(value);
}

double FormatDuration(const Path& file) {
    return Seconds(file, "format=duration");
}

long DecodedPictures(const Path& file) {
    const auto streams = referee::Probe(file, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames");
    return streams.empty() ? 0 : std::stol(streams.front().at("nb_read_frames"));
}

// An AAC stream whose AudioSpecificConfig sets frameLengthFlag (ISO/IEC 14496-3, 4.5.1.1) has frames of 960 samples.
// ADTS has no such flag, and its readers take every frame for 1024 samples: a copy into ADTS, or into a transport
// stream, which carries AAC as ADTS, is refused at open, as ffmpeg refuses it. MP4 carries the configuration.
TEST(CopiesOfAacOf960SampleFrames, AreRefusedWhereAdtsWouldCarryThem) {
    Bytes file = ReadFile(referee::Fixture("aac-for-960.mp4", referee::AudioSource(44100, 2, 1) + "-c:a aac"));
    // The DecoderSpecificInfo of ffmpeg's esds: tag 5, a four-byte size, then the configuration, 0x12 0x10 for
    // AAC LC at 44.1 kHz in stereo; frameLengthFlag is bit 2 of its second byte.
    const Bytes tag = {0x05, 0x80, 0x80, 0x80};
    const auto found = std::ranges::search(file, tag);
    ASSERT_FALSE(found.empty());
    const auto config = found.begin() + 5;
    ASSERT_EQ(config[0], 0x12);
    ASSERT_EQ(config[1], 0x10);
    config[1] |= 0x04;
    const Path source = TempFile("aac-960.mp4", file);

    for (const char* output : {"copy.aac", "copy.ts"}) {
        SCOPED_TRACE(output);
        const Error refused = ErrorOf(Socket::File(source), Socket::NewFile(output).Add(Audio()));
        EXPECT_NE(refused.facility, KST_FACILITY_NONE);
        EXPECT_THAT(refused.message + refused.hint, testing::HasSubstr("960"));
        EXPECT_FALSE(exists(TempPath(output)));
    }
    const Path kept = Convert(Socket::File(source), Socket::NewFile("copy.mp4").Add(Audio()));
    const Bytes written = ReadFile(kept);
    EXPECT_FALSE(std::ranges::search(written, Bytes{0x12, 0x14}).empty());
}

// A file that ffmpeg cut from 0.5 s without coding it again begins at the key picture before the cut, and its edit
// lists (ISO/IEC 14496-12, 8.6.6) start the presentation at the cut: the pictures before it serve only to decode those
// after. A copy shows what the source shows, in MP4 by an edit list of its own; the sound's priming stays hidden too.
TEST(CopiesOfAnEditedMp4, ShowWhatItsEditListsShow) {
    const Path whole = referee::Fixture("edited-whole.mp4", referee::VideoSource(96, 64, 60, "30") +
                                                                referee::AudioSource(44100, 2, 2) +
                                                                "-c:v libx264 -bf 2 -g 60 -c:a aac");
    const Path edited = TempPath("edited.mp4");
    RunOrThrow("ffmpeg -nostdin -v error -y -ss 0.5 -i " + Quote(whole) + " -c copy " + Quote(edited));
    ASSERT_EQ(DecodedPictures(edited), 45);

    for (const Path& source : {whole, edited}) {
        SCOPED_TRACE(source.filename().string());
        const Path copy = Convert(Socket::File(source), Socket::NewFile("edited-copy.mp4").Add(Video()).Add(Audio()));
        EXPECT_EQ(DecodedPictures(copy), DecodedPictures(source));
        EXPECT_TRUE(referee::DecodeVideo(copy) == referee::DecodeVideo(source));
        EXPECT_EQ(referee::DecodeAudio(copy).size(), referee::DecodeAudio(source).size());
        EXPECT_NEAR(FormatDuration(copy), FormatDuration(source), 0.002);
    }
    // The pictures copied and the sound coded again: both start at the presentation's start.
    for (const Path& source : {whole, edited}) {
        SCOPED_TRACE(source.filename().string());
        const Socket output = Socket::NewFile("edited-mixed.mp4").Add(Video());
        output.Add(Audio().Param(KST_PARAM_REENCODE_STREAM, 1));
        const Path mixed = Convert(Socket::File(source), output);
        EXPECT_EQ(DecodedPictures(mixed), DecodedPictures(source));
        EXPECT_TRUE(referee::DecodeVideo(mixed) == referee::DecodeVideo(source));
        const auto sound = static_cast<double>(referee::DecodeAudio(mixed).size());
        EXPECT_NEAR(sound, static_cast<double>(referee::DecodeAudio(source).size()), 2 * 1024);
    }
}

// The last frame of sound lasts as long as its sample in the source says: an AAC stream that ffmpeg ends with the
// part of a frame that holds sound, and a stream of MPEG-4 ALS whose single sample holds all of it, as the
// conformance streams store it. A copy from a start position keeps the sample that the position falls in, and one
// stopped before the end, the sample that plays at the stop.
TEST(CopiesOfMp4Sound, LastAsTheirSamplesSay) {
    const Path aac = referee::Fixture("sound-end.mp4", referee::AudioSource(44100, 2, 2.01) + "-c:a aac");
    const Path copy = Convert(Socket::File(aac), Socket::NewFile("sound-end-copy.mp4").Add(Audio()));
    EXPECT_NEAR(Seconds(copy, "stream=duration"), Seconds(aac, "stream=duration"), 1e-3);
    EXPECT_EQ(referee::DecodeAudio(copy).size(), referee::DecodeAudio(aac).size());

    SKIP_WITHOUT_CORPUS_FILES("aac/als_00_2ch48k16b.mp4", "aac/als_02_2ch48k16b.mp4");
    for (const char* name : {"aac/als_00_2ch48k16b.mp4", "aac/als_02_2ch48k16b.mp4"}) {
        SCOPED_TRACE(name);
        const Path source = corpus::File(name);
        const double length = Seconds(source, "stream=duration");
        ASSERT_NEAR(length, 14.81, 0.01);
        const Path whole = Convert(Socket::File(source), Socket::NewFile("als-copy.mp4").Add(Audio()));
        EXPECT_NEAR(Seconds(whole, "stream=duration"), length, 1e-3);
        EXPECT_NEAR(FormatDuration(whole), length, 2e-3);

        const Path late = Convert(Socket::File(source).StartAt(7.4), Socket::NewFile("als-late.mp4").Add(Audio()));
        const auto packets = referee::Probe(late, "-show_packets");
        ASSERT_FALSE(packets.empty());
        EXPECT_GT(Seconds(late, "stream=duration"), length - 7.4 - 0.05);

        const Socket output = Socket::NewFile("als-stopped.mp4").Add(Audio());
        Job job(Socket::File(source), output);
        Transcoder_setContinueCallback(job.Get(), [](double time, void*) -> KstBool { return time < 7.4; }, nullptr);
        ASSERT_TRUE(job.Run());
        EXPECT_GT(Seconds(output.FilePath(), "stream=duration"), 7.4);
    }
}

// A source whose clock starts late, as a broadcast's does: a WebM made or copied of it starts at 0, as an MP4 file does
// and ffmpeg's WebM files do, so that the Duration of its Segment Information (RFC 9559, 5.1.2.3), which counts from 0,
// is the source's length.
TEST(WebmOfALateClock, LastsAsLongAsTheSource) {
    const Path source =
        referee::Fixture("late-clock.ts", referee::VideoSource(96, 64, 75) + referee::AudioSource(44100, 2, 3) +
                                              "-c:v mpeg2video -c:a mp2 -output_ts_offset 600");
    const double length = FormatDuration(source);
    ASSERT_NEAR(length, 3, 0.1);
    const Path made = Convert(Socket::File(source), Socket::Preset("webm.vp8.vorbis", "late-clock.webm"));
    EXPECT_NEAR(FormatDuration(made), length, 0.1);
    EXPECT_NEAR(Seconds(made, "format=start_time"), 0, 0.01);
    const Path late =
        referee::Fixture("late-clock.webm", referee::VideoSource(96, 64, 75) + referee::AudioSource(44100, 2, 3) +
                                                "-c:v libvpx -c:a libvorbis -output_ts_offset 600");
    const Path copy = Convert(Socket::File(late), Socket::NewFile("late-copy.webm").Add(Video()).Add(Audio()));
    ASSERT_NEAR(Seconds(late, "format=start_time"), 600, 0.01);
    EXPECT_NEAR(FormatDuration(copy), FormatDuration(late) - 600, 0.01);
    EXPECT_NEAR(Seconds(copy, "format=start_time"), 0, 0.01);
}

// Sources whose clock starts late, as a broadcast's does, or a cut of one that keeps its times (ffmpeg's
// `-output_ts_offset`): a copy lasts as long as its source from its position, whole, from a position and stopped,
// into every container, as ffmpeg's own copy does. MP4, Ogg (RFC 3533, 6: granule positions count from 0), WebM and
// bare streams start at 0; program and transport streams keep the clock. A position counts from the first time stamp,
// and a copy starts at the key picture at or before it, at most one group of 10 pictures earlier.
struct LateClockCase {
    const char* source;  // Its extension chooses the container.
    int offset;          // Seconds.
};

class LateClocks : public testing::TestWithParam<LateClockCase> {};

constexpr LateClockCase kLateClockCases[] = {
    {"webm", 600}, {"webm", 3600}, {"ogg", 600}, {"ogg", 3600}, {"mp4", 600}, {"mp4", 3600},
    {"ts", 600},   {"ts", 3600},   {"mpg", 600}, {"mpg", 3600}, {"avi", 600},
};

Path LateSource(const LateClockCase& c) {
    const std::string video = referee::VideoSource(96, 64, 75) + referee::AudioSource(44100, 2, 3);
    const std::string codecs = std::string(c.source) == "webm"  ? "-c:v libvpx -g 10 -c:a libvorbis"
                               : std::string(c.source) == "ogg" ? "-vn -c:a libvorbis"
                               : std::string(c.source) == "mp4" ? "-c:v libx264 -bf 2 -g 10 -c:a aac"
                               : std::string(c.source) == "avi" ? "-c:v mpeg4 -g 10 -c:a libmp3lame"
                               : std::string(c.source) == "mpg" ? "-c:v mpeg2video -g 10 -c:a mp2 -f vob"
                                                                : "-c:v mpeg2video -g 10 -c:a mp2";
    return referee::Fixture("late-" + std::to_string(c.offset) + "." + c.source,
                            video + codecs + " -output_ts_offset " + std::to_string(c.offset));
}

// How long a file plays: ffprobe's duration, or, of a bare stream, its frames.
double PlayingTime(const Path& file) {
    const std::string extension = file.extension().string();
    const std::map<std::string, double> frameLengths = {{".h264", 1 / 25.0},
                                                        {".m2v", 1 / 25.0},
                                                        {".mp2", 1152 / 44100.0},
                                                        {".mp3", 1152 / 44100.0},
                                                        {".aac", 1024 / 44100.0}};
    const auto bare = frameLengths.find(extension);
    if (bare == frameLengths.end()) return FormatDuration(file);
    const auto streams = referee::Probe(file, "-count_packets -show_entries stream=nb_read_packets");
    return streams.empty() ? 0 : static_cast<double>(std::stol(streams.front().at("nb_read_packets"))) * bare->second;
}

TEST_P(LateClocks, CopiesLastAsLongAsTheSourceFromTheirPosition) {
    constexpr double kPosition = 1.0;
    constexpr double kStop = 2.0;
    constexpr double kGroup = 10 / 25.0;
    struct Writer {
        const char* output;
        const char* kinds;    // "av", "a" or "v": the pins; empty for the preset.
        const char* preset;   // Coded again, where the streams cannot be copied into the output.
        const char* referee;  // ffmpeg's arguments for the same output.
    };
    const std::map<std::string, std::vector<Writer>> writers = {
        {"webm", {{"webm", "av", nullptr, "-c copy"}, {"ogg", "a", nullptr, "-vn -c copy"}}},
        {"ogg", {{"ogg", "a", nullptr, "-c copy"}, {"webm", "a", nullptr, "-c copy"}}},
        {"mp4",
         {{"mp4", "av", nullptr, "-c copy"},
          {"ts", "av", nullptr, "-c copy"},
          {"aac", "a", nullptr, "-vn -c copy"},
          {"h264", "v", nullptr, "-an -c copy"},
          {"ogg", "", KST_PRESET_OGG_VORBIS_Q4, "-vn -c:a libvorbis"}}},
        {"ts",
         {{"mp4", "av", nullptr, "-c copy"},
          {"ts", "av", nullptr, "-c copy"},
          {"mpg", "av", nullptr, "-c copy -f vob"},
          {"mp2", "a", nullptr, "-vn -c copy"},
          {"ogg", "", KST_PRESET_OGG_VORBIS_Q4, "-vn -c:a libvorbis"},
          {"webm", "", KST_PRESET_WEBM_VP8_VORBIS, "-c:v libvpx -c:a libvorbis"}}},
        {"mpg",
         {{"mp4", "av", nullptr, "-c copy"},
          {"ts", "av", nullptr, "-c copy"},
          {"mpg", "av", nullptr, "-c copy -f vob"},
          {"m2v", "v", nullptr, "-an -c copy"}}},
        // ffmpeg gives an AVI file no clock: its first picture is followed by 600 s of empty frames, and the sound
        // starts at 0.
        {"avi", {{"mp4", "av", nullptr, "-c copy"}, {"mp3", "a", nullptr, "-vn -c copy"}}},
    };
    const Path source = LateSource(GetParam());
    for (const Writer& w : writers.at(GetParam().source)) {
        const std::string name = std::string("late-copy.") + w.output;
        const Path theirs = referee::Fixture(
            "late-" + std::to_string(GetParam().offset) + "-" + GetParam().source + "-referee." + w.output,
            "-i " + Quote(source) + " " + w.referee);
        const double length = PlayingTime(theirs);
        const auto socket = [&] {
            if (w.preset) return Socket::Preset(w.preset, name);
            Socket output = Socket::NewFile(name);
            if (std::string(w.kinds).find('v') != std::string::npos) output = output.Add(Video());
            if (std::string(w.kinds).find('a') != std::string::npos) output = output.Add(Audio());
            return output;
        };
        const bool keepsClock = std::string(w.output) == "ts" || std::string(w.output) == "mpg";
        const bool bare = PlayingTime(theirs) != FormatDuration(theirs);
        for (const char* mode : {"whole", "from a position", "stopped"}) {
            SCOPED_TRACE(std::string(GetParam().source) + " at " + std::to_string(GetParam().offset) + " s into " +
                         w.output + ", " + mode);
            const std::string how = mode;
            const bool avi = std::string(GetParam().source) == "avi";
            // Of ffmpeg's AVI file, whose first picture lasts 600 s, a position within that picture starts with it,
            // so the length tells nothing of where positions count from; a stop within it is the stopped copies'.
            if (avi && how != "whole") continue;
            const Socket output = socket();
            Job job(how == "from a position" ? Socket::File(source).StartAt(kPosition) : Socket::File(source), output);
            if (how == "stopped") {
                Transcoder_setContinueCallback(
                    job.Get(), [](double time, void*) -> KstBool { return time < kStop; }, nullptr);
            }
            ASSERT_TRUE(job.Run());
            const double played = PlayingTime(output.FilePath());
            if (how == "whole") {
                EXPECT_NEAR(played, length, 0.05);
            } else if (how == "from a position") {
                EXPECT_GE(played, length - kPosition - 0.05);
                EXPECT_LE(played, length - kPosition + kGroup + 0.05);
            } else {
                EXPECT_NEAR(played, kStop, 0.1);
            }
            if (!keepsClock && !bare) {
                EXPECT_LT(Seconds(output.FilePath(), "format=start_time"), 0.05);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, LateClocks, testing::ValuesIn(kLateClockCases), [](const auto& row) {
    return std::string(row.param.source) + "_at_" + std::to_string(row.param.offset);
});

// An AVI file's MP3 begins with the encoder's header frame, whose counts are those of the whole stream: a whole copy
// into a bare MP3 file that holds other frames than they say, as one of a damaged file does, gets the frame written
// again with the counts of what it holds, so that mp3val finds nothing wrong and players give the copy's length.
TEST(Mp3CopiedOutOfAvi, CountsWhatItHoldsInTheHeaderFrame) {
    // An AVI file of 1,000-byte chunks, as GStreamer's avimux writes a stream that comes in such blocks, which cut its
    // frames anywhere; the file cut at 60%. mp3val counts the frame that the cut leaves short as whole in the bytes of
    // the header frame, as it does in ffmpeg's copy, but not in its frames.
    const Path mp3 = referee::Fixture("avi-chunks.mp3",
                                      referee::AudioSource(44100, 2, 6) + "-c:a libmp3lame -b:a 128k -id3v2_version 0");
    const Path chunked = TempPath("chunks.avi");
    RunOrThrow("gst-launch-1.0 -q filesrc location=" + Quote(mp3) +
               " blocksize=1000 ! 'audio/mpeg,mpegversion=(int)1,layer=(int)3,rate=(int)44100,channels=(int)2,"
               "parsed=(boolean)true' ! avimux ! filesink location=" +
               Quote(chunked) + " 2>/dev/null");
    const Bytes avi = ReadFile(chunked);
    const Path cut = TempFile("chunks-cut.avi", ByteSpan(avi).first(avi.size() * 6 / 10));
    const Path fromCut = Convert(Socket::File(cut), Socket::NewFile("from-chunks.mp3").Add(Audio()));
    const ProcessResult checkedCut = RunOrThrow("mp3val " + Quote(fromCut));
    EXPECT_THAT(checkedCut.output, testing::HasSubstr("MPEG frames"));
    EXPECT_THAT(checkedCut.output, testing::Not(testing::HasSubstr("Wrong number of MPEG frames")))
        << checkedCut.output;

    SKIP_WITHOUT_CORPUS_FILES("damaged/truncated.avi", "avi/THX.avi");
    for (const char* name : {"damaged/truncated.avi", "avi/THX.avi"}) {
        SCOPED_TRACE(name);
        const Path source = corpus::File(name);
        const Path copy = Convert(Socket::File(source), Socket::NewFile("from-avi.mp3").Add(Audio()));
        const ProcessResult checked = RunOrThrow("mp3val " + Quote(copy));
        // The copy has no tags, of which mp3val warns too.
        EXPECT_THAT(checked.output, testing::Not(testing::HasSubstr("Wrong number"))) << checked.output;
        const Path theirs = TempPath("from-avi-ffmpeg.mp3");
        RunOrThrow("ffmpeg -nostdin -v error -y -i " + Quote(source) + " -vn -c copy " + Quote(theirs));
        EXPECT_NEAR(FormatDuration(copy), FormatDuration(theirs), 0.05);
    }
}

// The WebM file of audio alone that ffmpeg writes, its clock leaping `gap` milliseconds ahead at the cluster that
// starts at or after `from`, and the `nth` block of sound after that turned into a packet that is not audio (Vorbis
// I, 4.3.1: its packet type bit set), as damage leaves it. Cluster: 0x1F43B675; its Timecode, 0xE7, comes first, as
// ffmpeg writes it; SimpleBlock: 0xA3, track 1, with the key flag (RFC 9559).
Bytes WithLeapAndPacketNotAudio(Bytes webm, uint32_t from, uint32_t gap, int nth) {
    const Bytes cluster = {0x1F, 0x43, 0xB6, 0x75};
    size_t leap = 0;
    for (auto at = std::ranges::search(webm, cluster).begin(); at != webm.end();
         at = std::search(at + 1, webm.end(), cluster.begin(), cluster.end())) {
        size_t field = static_cast<size_t>(at - webm.begin()) + 4;
        field += static_cast<size_t>(std::countl_zero(webm[field])) + 1;  // The element's size.
        if (webm[field] != 0xE7 || (webm[field + 1] & 0x80) == 0) continue;
        const size_t bytes = webm[field + 1] & 0x7F;
        uint64_t timecode = 0;
        for (size_t i = 0; i < bytes; ++i) timecode = timecode << 8 | webm[field + 2 + i];
        if (timecode < from) continue;
        if (leap == 0) leap = field;
        timecode += gap;
        for (size_t i = bytes; i-- > 0; timecode >>= 8) webm[field + 2 + i] = static_cast<uint8_t>(timecode);
    }
    if (leap == 0) return {};
    for (size_t at = leap; at + 8 < webm.size(); ++at) {
        // A size of one byte or of two, then the track number, the relative time code and the flags.
        const size_t track = at + ((webm[at + 1] & 0x80) != 0 ? 2 : (webm[at + 1] & 0xC0) == 0x40 ? 3 : 0);
        const bool block = webm[at] == 0xA3 && track > at && webm[track] == 0x81 && webm[track + 3] == 0x80;
        if (block && --nth == 0) {
            webm[track + 4] |= 1;
            return webm;
        }
    }
    return {};
}

// An Ogg copy's last granule position says how long it lasts (Vorbis I, A.2): as long as what its packets decode to,
// however the source's clock leaps. A packet that is not audio decodes to nothing, and leaves the count where it
// stands.
TEST(OggCopies, LastAsLongAsTheirPacketsDecode) {
    const Path whole = referee::Fixture("leaping-sound.webm", referee::AudioSource(44100, 1, 6) + "-c:a libvorbis");
    const Bytes leaping = WithLeapAndPacketNotAudio(ReadFile(whole), 2000, 1000, 20);
    ASSERT_FALSE(leaping.empty());
    const struct {
        const char* name;
        Path source;
    } rows[] = {
        {"as ffmpeg writes it", whole},
        {"a leap of the clock, and a packet that is not audio after it", TempFile("leaping.webm", leaping)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Path copy = Convert(Socket::File(row.source), Socket::NewFile("leaping.ogg").Add(Audio()));
        const double decoded = static_cast<double>(referee::DecodeAudio(copy).size()) / 44100;
        EXPECT_NEAR(FormatDuration(copy), decoded, 1024.0 / 44100);
    }
}

}  // namespace
}  // namespace test
