// Copies that keep what their source says: what a player is told to show and to leave out, how long the last frame
// lasts, and what one container cannot say of a stream, judged by ffmpeg and ffprobe.
#include <gmock/gmock.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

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
