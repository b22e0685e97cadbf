// Copies, whole and from a start position, as a player meets them: clips whose pictures flash white and whose sound
// beeps at the same moments, copied into every container that carries their codecs and judged by ffmpeg and ffprobe
// on the files' own times.
#include <gmock/gmock.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <utility>

#include "support/av_sync.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"
#include "support/remade.h"
#include "support/sound_pes.h"
#include "support/stored_packets.h"
#include "support/transport_timing.h"

namespace test {
namespace {

constexpr double kClipSeconds = 10;
// Whole; a little before the key frame that ffmpeg's MP4 files have each second; between two key frames.
constexpr double kStarts[] = {0, 1.95, 5.0};
// One picture at 25 Hz: how far a beep may be from its flash beyond the source's own offset.
constexpr double kPicture = 0.040;
// Vorbis packets hold up to 1024 samples of sound that decoding starts with, at 44.1 or 48 kHz.
constexpr double kSoundPacket = 0.025;

struct CopyCase {
    const char* source;  ///< The fixture, whose extension names its container.
    const char* codecs;  ///< ffmpeg's options for it.
    std::vector<const char*> outputs;
    /// Where ffmpeg does not present the source by the times that the content has, the container in which the same
    /// codecs are judged instead.
    const char* judgedIn = nullptr;
    /// The source is this fixture of ffmpeg's as GStreamer's mpegtsmux writes it again.
    const char* remuxedFrom = nullptr;
    /// The source is this fixture of ffmpeg's as `remake` rewrites it, into a kind of file that other writers make.
    const char* remadeFrom = nullptr;
    Bytes (*remake)(const Path& original) = nullptr;
};

void PrintTo(const CopyCase& row, std::ostream* out) {
    *out << row.source;
}

// Each row is a container that the library reads, with codecs as ffmpeg's users write them: key frames every 2 s,
// and x264's further key frames where a flash changes the scene, every second in ffmpeg's MP4 files.
const CopyCase kCases[] = {
    // ffmpeg puts some twenty AAC frames in a PES packet, GStreamer one; copies from a start position cut both.
    {"copies-h264-aac.ts", "-c:v libx264 -bf 3 -g 50 -c:a aac", {".ts", ".mp4"}},
    {"copies-h264-aac-gstreamer.ts",
     "-c:v libx264 -bf 3 -g 50 -c:a aac",
     {".ts", ".mp4"},
     nullptr,
     "copies-h264-aac-for-gstreamer.mp4"},
    {"copies-h264-ac3.ts", "-c:v libx264 -bf 3 -g 50 -c:a ac3", {".ts", ".m2ts"}},
    {"copies-mpeg2.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob", {".mpg", ".ts", ".mp4"}},
    {"copies-h264.mp4", "-c:v libx264 -bf 2 -g 25 -c:a aac", {".mp4", ".ts"}},
    {"copies-h264.mov", "-c:v libx264 -bf 2 -g 25 -c:a aac", {".mp4", ".ts"}},
    {"copies-mpeg4.mp4", "-c:v mpeg4 -bf 2 -g 25 -c:a aac", {".mp4", ".ts"}},
    {"copies-mpeg4.mov", "-c:v mpeg4 -bf 2 -g 25 -c:a aac", {".mp4", ".ts"}},
    {"copies-vp8.webm", "-c:v libvpx -g 50 -c:a libvorbis", {".webm"}},
    {"copies-vorbis.ogg", "-vn -c:a libvorbis", {".ogg"}},
    // ffmpeg shows the pictures of an AVI that B pictures reorder as late as they are reordered, so the beeps of these
    // sources are judged by the same codecs in MP4.
    {"copies-mpeg4.avi", "-c:v mpeg4 -bf 2 -g 50 -c:a libmp3lame", {".ts", ".mp4"}, ".mp4"},
    {"copies-h264.avi", "-c:v libx264 -bf 3 -g 50 -c:a libmp3lame", {".ts", ".mp4"}, ".mp4"},
    // Raw AAC, with its AudioSpecificConfig after WAVEFORMATEX.
    {"copies-h264-aac.avi", "-c:v libx264 -bf 3 -g 50 -c:a aac", {".ts", ".mp4"}, ".mp4"},
    // Each sample begins with a prefix unit, before x264's SEI and the slices, as a phone records it: each unit with
    // its own length, and all after the first length in the start codes of a byte stream.
    {"copies-h264-prefix.mp4",
     "-c:v libx264 -bf 2 -g 25 -c:a aac",
     {".mp4", ".ts"},
     nullptr,
     nullptr,
     "copies-h264-before-prefix.mp4",
     [](const Path& original) { return WithPrefixUnits(original, false); }},
    {"copies-h264-prefix-one-length.mp4",
     "-c:v libx264 -bf 2 -g 25 -c:a aac",
     {".mp4", ".ts"},
     nullptr,
     nullptr,
     "copies-h264-before-prefix.mp4",
     [](const Path& original) { return WithPrefixUnits(original, true); }},
    // Pictures with alpha come in BlockGroups; without references, only the VP8 frame headers tell the key frames.
    {"copies-vp8-alpha-no-references.webm",
     "-vf format=yuva420p -c:v libvpx -auto-alt-ref 0 -g 50 -c:a libvorbis",
     {".webm"},
     nullptr,
     nullptr,
     "copies-vp8-alpha.webm",
     [](const Path& original) { return WithoutReferenceBlocks(ReadFile(original)); }},
    // One sequence header, at the start, as some encoders write MPEG-1.
    {"copies-mpeg1-one-sequence-header.mpg",
     "-c:v mpeg1video -bf 2 -g 12 -c:a mp2",
     {".mpg", ".ts"},
     nullptr,
     nullptr,
     "copies-mpeg1.mpg",
     [](const Path& original) { return WithOneSequenceHeader(ReadFile(original)); }},
};

double TimeOf(const referee::Record& record, const char* field) {
    const auto found = record.find(field);
    return found == record.end() || found->second == "N/A" ? -1 : std::stod(found->second);
}

struct Picture {
    double time = -1;
    bool key = false;
};

/// The pictures as ffmpeg's decoder shows them, in that order.
std::vector<Picture> ShownPictures(const Path& file) {
    std::vector<Picture> pictures;
    for (const auto& frame : referee::Probe(file, "-select_streams v:0 -show_frames")) {
        const double time = TimeOf(frame, "pts_time");
        pictures.push_back({time >= 0 ? time : TimeOf(frame, "best_effort_timestamp_time"),
                            frame.contains("key_frame") && frame.at("key_frame") == "1"});
    }
    return pictures;
}

double FirstSoundTime(const Path& file) {
    const auto packets = referee::Probe(file, "-select_streams a:0 -show_packets -read_intervals %+#1");
    return packets.empty() ? -1 : TimeOf(packets.front(), "pts_time");
}

/// How long one frame of the file's first sound stream lasts, by its codec: a copy's sound begins with the frame that
/// is playing at its first picture, so no further from it than that. Vorbis packets decode to up to 1024 samples.
double SoundFrame(const Path& file) {
    const auto streams = referee::Probe(file, "-select_streams a:0 -show_streams");
    if (streams.empty()) return 0;
    const std::string& codec = streams.front().at("codec_name");
    const double samples = codec == "ac3" ? 1536 : codec == "mp2" || codec == "mp3" ? 1152 : 1024;
    return samples / std::stod(streams.front().at("sample_rate"));
}

/// How many of the source's pictures a copy from `start` shows: those from the last key frame shown at or before the
/// position, counted from the first picture, to `slack`.
size_t PicturesFromKeyFrame(const std::vector<Picture>& source, double start, double slack = 1e-3) {
    if (source.empty()) return 0;
    const double position = source.front().time + start + slack;
    size_t key = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i].key && source[i].time >= 0 && source[i].time <= position) key = i;
    }
    return source.size() - key;
}

testing::AssertionResult RiseInDisplayOrder(const std::vector<Picture>& pictures) {
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (pictures[i].time >= 0 && !(pictures[i].time > pictures[i - 1].time)) {
            return testing::AssertionFailure() << "picture " << i << " is shown at " << pictures[i].time
                                               << ", the one before it at " << pictures[i - 1].time;
        }
    }
    return testing::AssertionSuccess();
}

/// The row's source, made once: by ffmpeg, by ffmpeg and then GStreamer's transport stream multiplexer, or by ffmpeg
/// and then the row's rewriting.
Path SourceOf(const CopyCase& row) {
    const std::string arguments = sync::FlashAndBeepSource({.seconds = kClipSeconds}) + row.codecs;
    if (!row.remuxedFrom && !row.remadeFrom) return referee::Fixture(row.source, arguments);
    const Path original = referee::Fixture(row.remuxedFrom ? row.remuxedFrom : row.remadeFrom, arguments);
    const Path source = FixtureDir() / (original.stem().string() + "-" + row.source);
    if (exists(source)) return source;
    // Another test program may be making the same file: it appears whole or not at all.
    const Path partial = FixtureDir() / ("partial-" + std::to_string(getpid()) + "-" + source.filename().string());
    if (row.remake) {
        WriteFile(partial, row.remake(original));
    } else {
        RunOrThrow("gst-launch-1.0 -q filesrc location=" + Quote(original) +
                   " ! qtdemux name=in in.video_0 ! queue ! h264parse ! mpegtsmux name=out ! filesink location=" +
                   Quote(partial) + " in.audio_0 ! queue ! aacparse ! out.");
    }
    rename(partial, source);
    return source;
}

/// How many blocks of the first video track a WebM file marks as key frames, as mkvinfo reads them.
size_t KeyBlocks(const Path& webm) {
    size_t count = 0;
    for (const std::string& line : Split(RunOrThrow("mkvinfo -v " + Quote(webm)).output, '\n')) {
        count += line.find("block: key, track number 1,") != std::string::npos;
    }
    return count;
}

/// How many of the first sound stream's frames begin a PES packet, and how many there are: ffprobe gives the others
/// no position of their own.
std::pair<size_t, size_t> FramesBeginningAPacket(const Path& file) {
    const auto frames = referee::Probe(file, "-select_streams a:0 -show_packets -show_entries packet=pos");
    const auto beginning = std::ranges::count_if(
        frames, [](const referee::Record& frame) { return frame.contains("pos") && frame.at("pos") != "N/A"; });
    return {static_cast<size_t>(beginning), frames.size()};
}

TEST(CopySources, CarryTheirSoundAsTheirWritersDo) {
    const auto [ffmpegPackets, ffmpegFrames] = FramesBeginningAPacket(SourceOf(kCases[0]));
    EXPECT_GT(ffmpegFrames, 400U);
    EXPECT_LT(ffmpegPackets * 10, ffmpegFrames);
    const auto [gstreamerPackets, gstreamerFrames] = FramesBeginningAPacket(SourceOf(kCases[1]));
    EXPECT_GT(gstreamerFrames, 400U);
    EXPECT_EQ(gstreamerPackets, gstreamerFrames);
}

// Copied whole into a transport stream, the sound keeps its packets as its writer made them: ffmpeg's some twenty
// frames to a PES packet, GStreamer's one.
TEST(CopySources, KeepTheirSoundPacketsInACopy) {
    for (const CopyCase& row : {kCases[0], kCases[1]}) {
        SCOPED_TRACE(row.source);
        const Path source = SourceOf(row);
        const Path copy = Convert(Socket::File(source), Socket::NewFile("packets.ts").Add(Video()).Add(Audio()));
        EXPECT_EQ(FramesBeginningAPacket(copy), FramesBeginningAPacket(source));
    }
}

class Copies : public testing::TestWithParam<CopyCase> {};

TEST_P(Copies, PlayAsTheSourceFromTheKeyFrameAtOrBeforeTheStart) {
    const CopyCase& row = GetParam();
    const Path source = SourceOf(row);
    const std::vector<Picture> original = ShownPictures(source);
    const bool video = !original.empty();
    const Path judged = row.judgedIn
                            ? referee::Fixture(std::string(row.source) + row.judgedIn,
                                               sync::FlashAndBeepSource({.seconds = kClipSeconds}) + row.codecs)
                            : source;
    const sync::Presentation played = video ? sync::Present(judged, true) : sync::Presentation{};
    const std::vector<double> beeps = video ? played.beeps : sync::PresentBeeps(source, true);
    for (const char* extension : row.outputs) {
        for (const double start : kStarts) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(start));
            const Socket output = Socket::NewFile(std::string("copy") + extension);
            if (video) output.Add(Video());
            const Path copy = Convert(Socket::File(source).StartAt(start), output.Add(Audio()));
            EXPECT_EQ(referee::Complaints(copy), "");
            if (!video) {
                // The beeps keep their places from the start of the sound, which begins within a packet before the
                // position.
                const double soundStart = FirstSoundTime(copy);
                const std::vector<double> copied = sync::PresentBeeps(copy, true);
                ASSERT_FALSE(copied.empty());
                for (const double beep : copied) {
                    const double inSource = beep - soundStart + start;
                    const double near = std::ranges::min(beeps, {}, [&](double b) { return std::abs(b - inSource); });
                    EXPECT_NEAR(inSource, near, kSoundPacket);
                }
                continue;
            }
            const sync::Presentation presented = sync::Present(copy, true);
            const std::vector<Picture> pictures = ShownPictures(copy);
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(original, start));
            if (std::string_view(extension) == ".webm") {
                EXPECT_EQ(KeyBlocks(copy), std::ranges::count_if(pictures, &Picture::key));
            }
            EXPECT_TRUE(RiseInDisplayOrder(pictures));
            EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, SoundFrame(copy));
            ASSERT_GE(presented.offsets.size(), 2U) << presented.Describe();
            EXPECT_GE(presented.Earliest(), played.Earliest() - kPicture) << presented.Describe();
            EXPECT_LE(presented.Latest(), played.Latest() + kPicture) << presented.Describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Copies, testing::ValuesIn(kCases), [](const auto& row) {
    std::string name = row.param.source;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Other writers' files whose copies need what the streams themselves say: a phone's MP4 whose samples begin with a
// prefix unit, each in one length with the start codes of a byte stream after it; a WebM of BlockGroups without
// references, whose key frames only the VP8 headers tell (its first is its only one); and an MPEG-1 system stream with
// one sequence header, from a position after it. Each copy is held to the pictures that the source shows from the key
// frame: the phone's as ffmpeg's own copy into MP4 shows them, since its edit list leaves out a picture that copies
// keep. ffmpeg's own copies of the others fail.
TEST(OtherWritersCopies, PlayFromTheKeyFrameAtOrBeforeTheStart) {
    SKIP_WITHOUT_CORPUS_FILES("mp4/sample_sef_slow_motion.mp4", "webm/vp8_video_with_alpha.webm", "mpegps/mpeg1.mpg");
    const struct {
        const char* file;
        std::vector<const char*> outputs;
        double start;
        bool heldToFfmpegsCopy = false;
    } cases[] = {
        {"mp4/sample_sef_slow_motion.mp4", {".mp4", ".ts"}, 0, true},
        {"mp4/sample_sef_slow_motion.mp4", {".mp4", ".ts"}, 1.0, true},
        {"webm/vp8_video_with_alpha.webm", {".webm"}, 0},
        {"webm/vp8_video_with_alpha.webm", {".webm"}, 2.483},
        {"mpegps/mpeg1.mpg", {".mpg", ".ts"}, 1.7},
    };
    for (const auto& c : cases) {
        const Path source = corpus::File(c.file);
        Path shownBy = source;
        if (c.heldToFfmpegsCopy) {
            // Into MP4: ffmpeg's copy into a transport stream puts no parameter sets in front of such samples.
            shownBy = TempPath("ffmpeg-copy.mp4");
            referee::Ffmpeg("-i " + Quote(source) + " -c copy " + Quote(shownBy));
            EXPECT_EQ(referee::Complaints(shownBy), "");
        }
        const std::vector<Picture> shown = ShownPictures(shownBy);
        const bool sound = !referee::Probe(source, "-select_streams a -show_streams").empty();
        for (const char* extension : c.outputs) {
            SCOPED_TRACE(std::string(c.file) + extension + " from " + std::to_string(c.start));
            const Socket output = Socket::NewFile(std::string("other-writer") + extension).Add(Video());
            if (sound) output.Add(Audio());
            const Path copy = Convert(Socket::File(source).StartAt(c.start), output);
            EXPECT_EQ(referee::Complaints(copy), "");
            const std::vector<Picture> pictures = ShownPictures(copy);
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(shown, c.start));
            if (std::string_view(extension) == ".webm") {
                EXPECT_EQ(KeyBlocks(copy), std::ranges::count_if(pictures, &Picture::key));
            }
        }
    }
}

// A multiplexer that stamps a PES packet of sound late now and then, and the next ones on time again: a copy keeps
// the sound where the others put it, from the start and from a position after a late packet.
TEST(LateSoundStamps, KeepTheSoundOfACopyInPlace) {
    const Path onTime = referee::Fixture("copies-late-on-time.ts", sync::FlashAndBeepSource({.seconds = kClipSeconds}) +
                                                                       "-c:v libx264 -bf 3 -g 50 -c:a aac");
    // The 80th and the 160th PES packet of sound, 100 ms late.
    const Path source = TempFile("copies-late.ts", DelaySoundStamps(ReadFile(onTime), {80, 160}, 9000));
    const sync::Presentation played = sync::Present(onTime, true);
    for (const char* extension : {".ts", ".mp4"}) {
        for (const double start : {0.0, 1.95, 5.0}) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(start));
            const Path copy = Convert(Socket::File(source).StartAt(start),
                                      Socket::NewFile(std::string("copy") + extension).Add(Video()).Add(Audio()));
            EXPECT_EQ(referee::Complaints(copy), "");
            const sync::Presentation presented = sync::Present(copy, true);
            ASSERT_GE(presented.offsets.size(), 2U) << presented.Describe();
            EXPECT_GE(presented.Earliest(), played.Earliest() - kPicture) << presented.Describe();
            EXPECT_LE(presented.Latest(), played.Latest() + kPicture) << presented.Describe();
        }
    }
}

// Start positions at the edges of a source: in its last tenth of a second, after its sound has ended, just before a
// key frame; sources whose groups of pictures are open, whose leading B pictures follow the key frame in decoding
// order but are shown before it; and AVI files with an empty chunk, which repeats a picture.
struct EdgeCopyCase {
    const char* source;
    const char* codecs;
    std::vector<double> starts;
    std::vector<const char*> outputs;
    /// As in `CopyCase`: the same codecs in a container that ffmpeg presents by the content's times, where the
    /// source's pictures are also counted.
    const char* judgedIn = nullptr;
    bool soundEnded = false;  ///< The sound ends before every start: the copy holds none after its first picture.
    /// Decoding from an I picture of an open group, ffmpeg misses the pictures before it, as in its own copies.
    bool refersBack = false;
};

void PrintTo(const EdgeCopyCase& row, std::ostream* out) {
    *out << row.source;
}

const EdgeCopyCase kEdgeCases[] = {
    // 10 s of pictures and 8 s of sound, and the last tenth of a second, with and without B pictures; the key frames
    // are shown every 2 s, so 3.98 and 3.999 lie just before one. The sound's priming puts the pictures of a file
    // without B pictures, or with negative composition offsets, behind its start.
    {"edge-sound-ends.mp4", "-c:v libx264 -bf 2 -g 50 -c:a aac -af atrim=end=8", {9.5, 9.99}, {".mp4"}, nullptr, true},
    {"edge-sound.m4a", "-vn -c:a aac", {9.9, 9.99}, {".m4a"}},
    {"edge-h264.mp4", "-c:v libx264 -bf 2 -g 50 -c:a aac", {9.9, 9.95, 3.98, 3.999}, {".mp4", ".ts"}},
    {"edge-h264-no-b.mp4", "-c:v libx264 -bf 0 -g 50 -c:a aac", {9.9, 9.95, 3.98, 3.999}, {".mp4", ".ts"}},
    {"edge-h264-negative-offsets.mp4",
     "-c:v libx264 -bf 2 -g 50 -c:a aac -movflags negative_cts_offsets",
     {3.98, 3.999},
     {".mp4"}},
    {"edge-mpeg4.avi", "-c:v mpeg4 -bf 2 -g 50 -c:a libmp3lame", {9.99, 3.98}, {".mp4", ".ts"}, ".mp4"},
    // Open groups: every 1.2 s an I picture that is no IDR picture, with the B pictures shown before it.
    {"edge-open-h264.mp4",
     "-c:v libx264 -bf 2 -g 30 -x264-params open-gop=1:scenecut=0 -c:a aac",
     {5.0, 9.99},
     {".mp4", ".ts"},
     nullptr,
     false,
     true},
    // ffmpeg times a program stream's pictures that have no time stamp by guess, so they are counted in a transport
    // stream, which gives every picture its own.
    {"edge-open-mpeg2.vob", "-c:v mpeg2video -bf 2 -g 15 -c:a mp2", {5.0, 9.99}, {".mp4", ".ts"}, ".ts"},
    // The 101st picture dropped, for which ffmpeg writes an empty chunk.
    {"edge-empty-chunk-mpeg4.avi",
     "-vf select='not(eq(n\\,100))' -fps_mode passthrough -c:v mpeg4 -bf 2 -g 50 -c:a libmp3lame",
     {0, 3.0},
     {".mp4", ".ts"},
     ".mp4"},
    {"edge-empty-chunk-h264.avi",
     "-vf select='not(eq(n\\,100))' -fps_mode passthrough -c:v libx264 -bf 2 -g 50 -c:a libmp3lame",
     {0, 3.0},
     {".mp4", ".ts"},
     ".mp4"},
};

struct VideoPacket {
    double time = -1;
    bool key = false;
};

/// The first video stream's packets in the order in which they are stored, with their presentation times.
std::vector<VideoPacket> VideoPackets(const Path& file) {
    std::vector<VideoPacket> packets;
    for (const auto& packet : referee::Probe(file, "-select_streams v:0 -show_packets")) {
        packets.push_back({TimeOf(packet, "pts_time"), packet.at("flags").starts_with("K")});
    }
    return packets;
}

/// Every picture of the copy is one of the source's, at the source's distance from the key frame that the copy begins
/// with: none is moved to that key frame, or just after it, and no two share a time.
testing::AssertionResult KeepTheirOwnTimes(const std::vector<VideoPacket>& copy, const std::vector<Picture>& source,
                                           double sourceKeyTime) {
    constexpr double kTolerance = 1e-3;
    const auto key =
        std::ranges::find_if(copy, [](const VideoPacket& packet) { return packet.key && packet.time >= 0; });
    if (key == copy.end()) return testing::AssertionFailure() << "the copy has no key frame";
    std::vector<double> times;
    for (const VideoPacket& packet : copy) {
        if (packet.time < 0) continue;
        const double inSource = packet.time - key->time + sourceKeyTime;
        const bool found = std::ranges::any_of(
            source, [&](const Picture& original) { return std::abs(original.time - inSource) < kTolerance; });
        if (!found) return testing::AssertionFailure() << "a picture is shown at " << inSource << " of the source";
        times.push_back(packet.time);
    }
    std::ranges::sort(times);
    const auto same = std::ranges::adjacent_find(times, [&](double a, double b) { return b - a < kTolerance; });
    if (same != times.end()) return testing::AssertionFailure() << "two pictures are shown at " << *same;
    return testing::AssertionSuccess();
}

// Starts just before a key frame are judged to ffprobe's microseconds.
constexpr double kStartSlack = 1e-5;

/// Where the last sound packet ends; -1 without one.
double SoundEnd(const Path& file) {
    const auto packets = referee::Probe(file, "-select_streams a:0 -show_packets");
    return packets.empty() ? -1 : TimeOf(packets.back(), "pts_time") + TimeOf(packets.back(), "duration_time");
}

/// The time in `source` of the key frame from which a copy from `start` shows its pictures.
double KeyFrameTime(const std::vector<Picture>& source, double start) {
    return source[source.size() - PicturesFromKeyFrame(source, start, kStartSlack)].time;
}

/// What ffmpeg says when it decodes the file, without what it says of pictures that refer to pictures before them.
std::string ComplaintsOfAStart(const Path& file, bool refersBack) {
    if (!refersBack) return referee::Complaints(file);
    std::string kept;
    for (const std::string& line : Split(referee::Complaints(file), '\n')) {
        const bool missing = line.find("mmco: unref short failure") != std::string::npos ||
                             line.find("Missing reference picture") != std::string::npos ||
                             line.find("Last message repeated") != std::string::npos;
        if (!missing && !line.empty()) kept += line + "\n";
    }
    return kept;
}

class EdgeCopies : public testing::TestWithParam<EdgeCopyCase> {};

TEST_P(EdgeCopies, PlayAsTheSourceFromTheKeyFrameAtOrBeforeTheStart) {
    const EdgeCopyCase& row = GetParam();
    const std::string arguments = sync::FlashAndBeepSource({.seconds = kClipSeconds}) + row.codecs;
    const Path source = referee::Fixture(row.source, arguments);
    const Path judged = row.judgedIn ? referee::Fixture(std::string(row.source) + row.judgedIn, arguments) : source;
    const std::vector<Picture> original = ShownPictures(judged);
    const bool video = !original.empty();
    const sync::Presentation played = video ? sync::Present(judged, true) : sync::Presentation{};
    for (const char* extension : row.outputs) {
        for (const double start : row.starts) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(start));
            const Socket output = Socket::NewFile(std::string("edge") + extension);
            if (video) output.Add(Video());
            const Path copy = Convert(Socket::File(source).StartAt(start), output.Add(Audio()));
            EXPECT_EQ(ComplaintsOfAStart(copy, row.refersBack), "");
            if (!video) {
                // Sound alone begins with the frame that is playing at the position.
                const auto packets = referee::Probe(source, "-select_streams a:0 -show_packets");
                const auto playing = std::ranges::count_if(packets, [&](const referee::Record& packet) {
                    return TimeOf(packet, "pts_time") + TimeOf(packet, "duration_time") > start + kStartSlack;
                });
                EXPECT_EQ(referee::Probe(copy, "-select_streams a:0 -show_packets").size(), playing);
                continue;
            }
            const std::vector<Picture> pictures = ShownPictures(copy);
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(original, start, kStartSlack));
            EXPECT_TRUE(RiseInDisplayOrder(pictures));
            EXPECT_TRUE(KeepTheirOwnTimes(VideoPackets(copy), original, KeyFrameTime(original, start)));
            if (row.soundEnded) {
                EXPECT_LE(SoundEnd(copy), pictures.front().time + kPicture);
                continue;
            }
            EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, SoundFrame(copy));
            // Near the end there may be no flash and beep to judge.
            const sync::Presentation presented = sync::Present(copy, true);
            if (presented.offsets.size() < 2) continue;
            EXPECT_GE(presented.Earliest(), played.Earliest() - kPicture) << presented.Describe();
            EXPECT_LE(presented.Latest(), played.Latest() + kPicture) << presented.Describe();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, EdgeCopies, testing::ValuesIn(kEdgeCases), [](const auto& row) {
    std::string name = row.param.source;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Bare MPEG-1 and MPEG-2 video copied from positions in later groups of pictures, held to ffmpeg's decode of its own
// copy from there: the copy shows the source's pictures from the key picture at or before the position, each once, in
// display order, and they are the pictures of ffmpeg's copy from that key picture on. The B pictures decoded after a
// group's I picture and shown before it are left out, as a program or transport stream's reader leaves them out: of an
// open group they refer to the group before, and of a closed one (I 2, B 0, B 1, as the corpus's recorder writes it)
// they are shown before the position's key picture.
struct BareVideoCase {
    const char* source;  ///< A fixture, or a corpus file whose video ffmpeg takes out as a bare stream.
    const char* codecs;  ///< ffmpeg's options for a fixture; null for a corpus file.
    std::vector<double> starts;
};

void PrintTo(const BareVideoCase& row, std::ostream* out) {
    *out << row.source;
}

// Groups of 12 pictures at 25 a second: the positions lie well within a group, whichever picture the times begin with.
const BareVideoCase kBareVideoCases[] = {
    {"bare-open.m1v", "-c:v mpeg1video -bf 2 -g 12 -f mpeg1video", {0.7, 1.3, 2.7}},
    {"bare-closed.m1v",
     "-c:v mpeg1video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -f mpeg1video",
     {0.7, 1.3, 2.7}},
    {"bare-open.m2v", "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video", {0.7, 1.3, 2.7}},
    {"bare-closed.m2v",
     "-c:v mpeg2video -bf 2 -g 12 -flags +cgop -sc_threshold 1000000000 -f mpeg2video",
     {0.7, 1.3, 2.7}},
    {"mpegps/10509096_c.mpg", nullptr, {0.7, 1.3}},
};

/// The MD5 of each picture that ffmpeg decodes from the file's video, in the order shown.
std::vector<std::string> PictureHashes(const Path& file) {
    const Bytes text = referee::Ffmpeg("-i " + Quote(file) + " -map 0:v:0 -fps_mode passthrough -f framemd5 -");
    std::vector<std::string> hashes;
    for (const std::string& line : Split(std::string(text.begin(), text.end()), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        hashes.push_back(line.substr(line.rfind(',') + 1));
    }
    return hashes;
}

class BareVideoCopies : public testing::TestWithParam<BareVideoCase> {};

TEST_P(BareVideoCopies, ShowThePicturesOfFfmpegsCopyFromTheKeyPictureAtOrBeforeTheStart) {
    const BareVideoCase& row = GetParam();
    Path source;
    if (row.codecs) {
        source = referee::Fixture(row.source, referee::VideoSource(176, 144, 100) + row.codecs);
    } else {
        SKIP_WITHOUT_CORPUS_FILES(row.source);
        source = referee::Fixture(Path(row.source).stem().string() + ".m1v",
                                  "-i " + Quote(corpus::File(row.source)) + " -map 0:v -c copy");
    }
    const std::vector<Picture> original = ShownPictures(source);
    for (const double start : row.starts) {
        const Path ffmpegs = TempPath("ffmpeg-copy" + source.extension().string());
        referee::Ffmpeg("-ss " + std::to_string(start) + " -i " + Quote(source) + " -c copy " + Quote(ffmpegs));
        const std::vector<std::string> theirs = PictureHashes(ffmpegs);
        for (const char* extension : {".mp4", ".mpg", ".ts"}) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(start));
            const Path copy = Convert(Socket::File(source).StartAt(start),
                                      Socket::NewFile(std::string("bare") + extension).Add(Video()));
            // The corpus's recording has a damaged picture of its own.
            if (row.codecs) {
                EXPECT_EQ(referee::Complaints(copy), "");
            }
            const std::vector<std::string> ours = PictureHashes(copy);
            // Every picture of the copy decodes.
            EXPECT_EQ(ours.size(), VideoPackets(copy).size());
            EXPECT_EQ(ours.size(), PicturesFromKeyFrame(original, start));
            ASSERT_LE(ours.size(), theirs.size());
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), theirs.end() - std::ssize(ours)));
            const std::vector<Picture> pictures = ShownPictures(copy);
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            EXPECT_TRUE(RiseInDisplayOrder(pictures));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, BareVideoCopies, testing::ValuesIn(kBareVideoCases), [](const auto& row) {
    std::string name = row.param.source;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

/// From the first packet's time to the end of the last of one kind of stream ("v" or "a"), in seconds.
double PictureSpan(const Path& file, const char* stream) {
    double first = HUGE_VAL;
    double last = -HUGE_VAL;
    for (const auto& packet : referee::Probe(file, std::string("-show_packets -select_streams ") + stream)) {
        const double time = TimeOf(packet, "pts_time");
        if (time < 0) continue;
        first = std::min(first, time);
        last = std::max(last, time + std::max(0.0, TimeOf(packet, "duration_time")));
    }
    return last - first;
}

// A copy of an MP3 file that the continue callback stops a third of the way in: its encoder's header frame counts
// what the copy holds, so that players give its duration and mp3val finds nothing wrong.
TEST(StoppedCopies, CountWhatTheyHoldInTheHeaderFrame) {
    constexpr double kStop = 10;
    const struct {
        const char* source;
        const char* codecs;
    } cases[] = {
        {"stopped-vbr.mp3", "-c:a libmp3lame -q:a 2"},
        {"stopped-cbr.mp3", "-c:a libmp3lame -b:a 128k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Path source = referee::Fixture(c.source, referee::AudioSource(44100, 2, 30) + c.codecs);
        const Socket output = Socket::NewFile("stopped.mp3").Add(Audio());
        Job job(Socket::File(source), output);
        Transcoder_setContinueCallback(job.Get(), [](double time, void*) -> KstBool { return time < kStop; }, nullptr);
        ASSERT_TRUE(job.Run());
        const Path copy = output.FilePath();
        EXPECT_EQ(referee::Complaints(copy), "");
        const ProcessResult checked = RunOrThrow("mp3val " + Quote(copy));
        EXPECT_THAT(checked.output, testing::Not(testing::HasSubstr("WARNING"))) << checked.output;

        // 1152 samples a frame; ffprobe counts the frames that the header gives, and the decoder trims the encoder's
        // delay at the start.
        const double decoded = static_cast<double>(referee::DecodeAudio(copy).size()) / (2 * 44100);
        const double described = std::stod(referee::Probe(copy, "-show_format").front().at("duration"));
        EXPECT_NEAR(decoded, kStop, 0.2);
        EXPECT_NEAR(described, decoded, 2 * 1152 / 44100.0);
    }
}

// A whole copy of an MP3 file keeps its encoder's header frame as it is where the frame counts what the copy holds; of
// a file whose header frame counts other frames, as damage leaves it, or whose last frame the end cuts short and the
// copy leaves out, the frame is made to count what the copy holds, so that mp3val finds nothing wrong and players
// give the copy's duration.
TEST(WholeMp3Copies, CountWhatTheyHoldInTheHeaderFrame) {
    const Bytes source =
        ReadFile(referee::Fixture("header-frame.mp3", referee::AudioSource(44100, 2, 5) + "-c:a libmp3lame -q:a 2"));
    const std::string_view text(reinterpret_cast<const char*>(source.data()), source.size());
    const size_t tag = text.find("Xing");
    ASSERT_NE(tag, std::string_view::npos);
    constexpr size_t kHeaderFields = 4 + 4 + 4 + 4 + 100 + 4 + 36;  // Tag, flags, frames, bytes, contents, LAME's.
    Bytes miscounted = source;
    std::fill_n(miscounted.begin() + static_cast<ptrdiff_t>(tag + 8), 4, uint8_t{0});
    const struct {
        const char* name;
        Bytes file;
        bool kept;
    } cases[] = {
        {"intact", source, true},
        {"cut short", Bytes(source.begin(), source.end() - 100), false},
        {"miscounted", miscounted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Path copy =
            Convert(Socket::File(TempFile("source.mp3", c.file)), Socket::NewFile("copy.mp3").Add(Audio()));
        EXPECT_EQ(referee::Complaints(copy), "");
        const ProcessResult checked = RunOrThrow("mp3val " + Quote(copy));
        EXPECT_THAT(checked.output, testing::Not(testing::HasSubstr("WARNING"))) << checked.output;
        const Bytes written = ReadFile(copy);
        const auto header = std::ranges::search(written, ByteSpan(source).subspan(tag, 4));
        ASSERT_FALSE(header.empty());
        const bool kept = std::equal(header.begin(), header.begin() + kHeaderFields, source.begin() + tag);
        EXPECT_EQ(kept, c.kept);
        const double decoded = static_cast<double>(referee::DecodeAudio(copy).size()) / (2 * 44100);
        const double described = std::stod(referee::Probe(copy, "-show_format").front().at("duration"));
        EXPECT_NEAR(described, decoded, 2 * 1152 / 44100.0);
    }
}

// The frames of an AC-3 or MPEG audio stream by their headers (ATSC A/52 5.4.1.4 and Table 5.18; ISO/IEC 11172-3
// 2.4.2.3), as many as are whole; false when the bytes end inside one.
struct SoundFrameCount {
    size_t frames = 0;
    bool whole = true;
};

SoundFrameCount CountSoundFrames(ByteSpan bytes, bool ac3) {
    // Words of a 48 kHz frame by frmsizecod / 2, and of MPEG-1 layer II by bitrate_index.
    constexpr int kAc3Words[] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                 384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    constexpr int kLayer2Kbps[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    constexpr int kRates[] = {44100, 48000, 32000};
    SoundFrameCount count;
    for (size_t at = 0; at < bytes.size();) {
        size_t size = 0;
        if (ac3 && bytes.size() - at >= 5 && bytes[at] == 0x0B && bytes[at + 1] == 0x77 && bytes[at + 4] >> 6 == 0 &&
            (bytes[at + 4] & 0x3F) < 38) {
            size = 2 * static_cast<size_t>(kAc3Words[(bytes[at + 4] & 0x3F) / 2]);
        } else if (!ac3 && bytes.size() - at >= 4 && bytes[at] == 0xFF && (bytes[at + 1] & 0xFE) == 0xFC &&
                   bytes[at + 2] >> 4 > 0 && bytes[at + 2] >> 4 < 15 && (bytes[at + 2] >> 2 & 3) < 3) {
            size = static_cast<size_t>(144 * 1000 * kLayer2Kbps[bytes[at + 2] >> 4] / kRates[bytes[at + 2] >> 2 & 3] +
                                       (bytes[at + 2] >> 1 & 1));
        }
        if (size == 0 || size > bytes.size() - at) {
            count.whole = false;
            break;
        }
        ++count.frames;
        at += size;
    }
    return count;
}

// A copy of a program stream that the continue callback stops at 2 s, as Ctrl-C stops examples/transcode.c: its sound,
// which comes in packs that need not end with a frame, ends with a whole frame, and with the pictures, into each
// container that takes it.
TEST(StoppedCopies, EndTheirSoundWithAWholeFrameAndWithThePictures) {
    constexpr double kStop = 2;
    const struct {
        const char* source;
        const char* codecs;
        bool ac3;
        std::vector<const char*> outputs;
    } cases[] = {
        {"stopped-ac3.vob", "-c:v mpeg2video -b:v 4M -c:a ac3 -b:a 256k -f vob", true, {".mpg", ".ts"}},
        {"stopped-mp2.vob", "-c:v mpeg2video -b:v 4M -c:a mp2 -b:a 128k -f vob", false, {".mpg", ".ts", ".mp4"}},
    };
    for (const auto& c : cases) {
        const Path source = referee::Fixture(
            c.source, referee::VideoSource(720, 576, 250) + referee::AudioSource(48000, 2, 10) + c.codecs);
        for (const char* extension : c.outputs) {
            SCOPED_TRACE(std::string(c.source) + " to " + extension);
            const Socket output = Socket::NewFile(std::string("stopped") + extension).Add(Video()).Add(Audio());
            Job job(Socket::File(source), output);
            Transcoder_setContinueCallback(
                job.Get(), [](double time, void*) -> KstBool { return time < kStop; }, nullptr);
            ASSERT_TRUE(job.Run());
            const Path copy = output.FilePath();
            EXPECT_EQ(referee::Complaints(copy), "");
            const Path sound = TempPath(c.ac3 ? "stopped-sound.ac3" : "stopped-sound.mp2");
            RunOrThrow("ffmpeg -v error -y -i " + Quote(copy) + " -map 0:a -c copy " + Quote(sound));
            const SoundFrameCount frames = CountSoundFrames(ReadFile(sound), c.ac3);
            EXPECT_TRUE(frames.whole) << "after " << frames.frames << " frames";
            EXPECT_GT(frames.frames, 50U);
            const double pictures = PictureSpan(copy, "v");
            EXPECT_NEAR(pictures, kStop, 0.1);
            EXPECT_NEAR(PictureSpan(copy, "a"), pictures, 0.05);
        }
    }
}

// A copy from a position that the continue callback stops: progress counts from the position, as the total does, and
// so does the stop, for the pictures and for the sound, which ffmpeg's transport streams carry up to a second to a PES
// packet. Run to the end, the progress reaches the total and no further.
TEST(StoppedCopies, CountProgressAndTheStopFromTheStartPosition) {
    constexpr double kStart = 3.5;
    constexpr double kStop = 2;
    const std::string clip = sync::FlashAndBeepSource({.seconds = kClipSeconds});
    const struct {
        const char* source;
        const char* codecs;
    } cases[] = {
        {"stopped-from.mp4", "-c:v libx264 -bf 0 -g 25 -c:a aac"},
        {"stopped-from.ts", "-c:v libx264 -bf 0 -g 25 -c:a aac"},
    };
    struct Seen {
        double latest = 0;
        double total = 0;
    };
    const auto watch = [](Job& job, Seen& seen) {
        Transcoder_setProgressCallback(
            job.Get(),
            [](double time, double total, void* data) {
                auto& seen = *static_cast<Seen*>(data);
                seen.latest = std::max(seen.latest, time);
                seen.total = total;
            },
            &seen);
    };
    for (const auto& c : cases) {
        const Path source = referee::Fixture(c.source, clip + c.codecs);
        for (const char* extension : {".mp4", ".ts"}) {
            SCOPED_TRACE(std::string(c.source) + " to " + extension);
            Job whole(Socket::File(source).StartAt(kStart),
                      Socket::NewFile(std::string("whole-from") + extension).Add(Video()).Add(Audio()));
            Seen seenWhole;
            watch(whole, seenWhole);
            ASSERT_TRUE(whole.Run());
            EXPECT_NEAR(seenWhole.total, kClipSeconds - kStart, 0.1);
            EXPECT_NEAR(seenWhole.latest, seenWhole.total, 1e-6);

            const Socket output = Socket::NewFile(std::string("stopped-from") + extension).Add(Video()).Add(Audio());
            Job job(Socket::File(source).StartAt(kStart), output);
            Seen seen;
            watch(job, seen);
            Transcoder_setContinueCallback(
                job.Get(), [](double time, void*) -> KstBool { return time < kStop; }, nullptr);
            ASSERT_TRUE(job.Run());
            EXPECT_NEAR(seen.total, kClipSeconds - kStart, 0.1);
            EXPECT_LT(seen.latest, kStop + 0.1);
            const Path copy = output.FilePath();
            EXPECT_EQ(referee::Complaints(copy), "");
            // The copy begins with the key frame at 3 s, half a second before the position.
            const double key = 0.5;
            EXPECT_NEAR(PictureSpan(copy, "v"), key + kStop, 0.1);
            EXPECT_NEAR(PictureSpan(copy, "a"), key + kStop, 0.1);
        }
    }
}

// A copy with B pictures that the continue callback stops: its pictures come in the order of decoding, and the last
// ones read before the stop may be shown after others still to come. The copy keeps every picture shown before the
// stop, and ends with the B group that holds it; its sound ends at the stop. ffmpeg's own `-t -c copy` leaves a
// picture out before its last. Four B pictures in a pyramid at 25 a second, and three at one a second, into MP4 and a
// transport stream.
TEST(StoppedCopies, EndOnAPictureThatHasEveryOneShownBeforeIt) {
    const struct {
        const char* source;
        std::string codecs;
        double stop;
        int bFrames;
    } cases[] = {
        {"stopped-pyramid.mp4",
         referee::VideoSource(320, 240, 100) + referee::AudioSource(48000, 2, 4) +
             "-c:v libx264 -bf 4 -b_strategy 0 -x264-params b-pyramid=normal -g 25 -c:a aac",
         0.5, 4},
        {"stopped-slow.mp4",
         referee::VideoSource(320, 240, 10, "1") + referee::AudioSource(48000, 2, 10) +
             "-c:v libx264 -bf 3 -b_strategy 0 -g 10 -c:a aac",
         3.5, 3},
    };
    static double stop = 0;
    for (const auto& c : cases) {
        const Path source = referee::Fixture(c.source, c.codecs);
        const std::string rate = referee::Probe(source, "-select_streams v -show_streams").at(0).at("r_frame_rate");
        const double period = std::stod(rate.substr(rate.find('/') + 1)) / std::stod(rate);
        for (const char* extension : {".mp4", ".ts"}) {
            SCOPED_TRACE(std::string(c.source) + " to " + extension);
            const Socket output = Socket::NewFile(std::string("stopped") + extension).Add(Video()).Add(Audio());
            Job job(Socket::File(source), output);
            stop = c.stop;
            Transcoder_setContinueCallback(
                job.Get(), [](double time, void*) -> KstBool { return time < stop; }, nullptr);
            ASSERT_TRUE(job.Run());
            const Path copy = output.FilePath();
            EXPECT_EQ(referee::Complaints(copy), "");
            std::vector<double> shown;
            for (const Picture& picture : ShownPictures(copy)) shown.push_back(picture.time);
            ASSERT_FALSE(shown.empty());
            const double first = shown.front();
            for (size_t i = 1; i < shown.size(); ++i) {
                EXPECT_NEAR(shown[i] - shown[i - 1], period, period / 4) << "after picture " << i - 1;
            }
            // It ends with the B group that holds the stop, whose pictures all come before its anchor.
            const double last = shown.back() - first;
            EXPECT_LT(last, c.stop + (c.bFrames + 1) * period);
            EXPECT_GE(last, c.stop - period);
            // The stop comes at a sample's time, which pictures of one a second may put that much later.
            EXPECT_GE(PictureSpan(copy, "a"), c.stop - SoundFrame(copy));
            EXPECT_LE(PictureSpan(copy, "a"), c.stop + period + SoundFrame(copy) + 0.03);
        }
    }
}

/// The times at which ffmpeg shows the file's pictures, from its first.
std::vector<double> ShownFromFirst(const Path& file) {
    std::vector<double> times;
    for (const Picture& picture : ShownPictures(file)) times.push_back(picture.time);
    std::ranges::sort(times);
    const double first = times.empty() ? 0 : times.front();
    for (double& time : times) time -= first;
    return times;
}

/// The last of `copy`'s pictures before which no picture of `source` is missing; negative if the first is.
double EndOfWholeRun(const std::vector<double>& source, const std::vector<double>& copy, double tolerance) {
    double end = -1;
    for (size_t i = 0; i < source.size(); ++i) {
        if (!std::ranges::any_of(copy, [&](double time) { return std::abs(time - source[i]) < tolerance; })) break;
        end = source[i];
    }
    return end;
}

// A copy that the continue callback stops, at its first call, at 0.01 s, and at every picture period through a gap in
// the source's pictures or where they are far apart, held to ffmpeg's `-t` copy: no picture of the source is missing
// before its last, which is ffmpeg's last or the picture before it, never one after; and its sound ends within a frame
// of where ffmpeg's ends. Where B pictures come after the anchor that they are shown before, ffmpeg's copy ends on an
// anchor whose B pictures it leaves out; the copy then ends between the end of ffmpeg's whole run and that anchor. A
// gap in the times of a stream without B pictures is no hole to be filled: the stop goes by the pictures that have
// come, and by the sound.
struct StoppedCase {
    const char* source;     ///< A fixture's name, or a file of the corpus.
    std::string arguments;  ///< ffmpeg's, for a fixture; empty for a file of the corpus.
    std::vector<const char*> outputs;
    double sweepFrom = 0;  ///< The stops go from here to `sweepTo` a picture period apart.
    double sweepTo = 0;
};

void PrintTo(const StoppedCase& row, std::ostream* out) {
    *out << row.source;
}

// Pictures 50 to 53 left out, 2.00 to 2.12 s at 25 a second, and the times of those after them kept.
const std::string kLacking = "-vf \"select='not(between(n\\,50\\,53))'\" -fps_mode passthrough ";

// 100 pictures of 320x240 with four seconds of sound, or `seconds` of pictures at `rate`, coded as `coding` asks.
std::string Lacking(const char* coding, const std::string& video = referee::VideoSource(320, 240, 100)) {
    return video + referee::AudioSource(48000, 2, 4) + kLacking + coding;
}

const std::vector<const char*> kMp4Ts = {".mp4", ".ts"};
// From two pictures before the gap to two after it, a quarter of a period past a picture, so that no stop falls on one.
constexpr double kBeforeGap = 1.89;
constexpr double kAfterGap = 2.25;

const StoppedCase kStoppedCases[] = {
    {"stopped-lacking-h264.ts", Lacking("-c:v libx264 -bf 3 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-h264.mp4", Lacking("-c:v libx264 -bf 3 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-h264-ip.ts", Lacking("-c:v libx264 -bf 0 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-h264-ip.mp4", Lacking("-c:v libx264 -bf 0 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-mpeg2.mp4", Lacking("-c:v mpeg2video -bf 2 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-mpeg2-ip.ts", Lacking("-c:v mpeg2video -bf 0 -c:a mp2"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-mpeg4.mp4", Lacking("-c:v mpeg4 -bf 2 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-mpeg4-ip.mp4", Lacking("-c:v mpeg4 -bf 0 -c:a aac"), kMp4Ts, kBeforeGap, kAfterGap},
    {"stopped-lacking-vp8.webm", Lacking("-c:v libvpx -c:a libvorbis"), {".webm"}, kBeforeGap, kAfterGap},
    // All intra, at 30 a second: the gap from 1.67 to 1.77 s.
    {"stopped-lacking-mjpeg.mp4",
     Lacking("-c:v mjpeg -c:a aac", referee::VideoSource(320, 240, 120, "30")),
     {".mp4"},
     1.59,
     1.87},
    // As a phone records it: I and P pictures only, and three of every ten skipped.
    {"stopped-skipping-mpeg4.mp4",
     referee::VideoSource(320, 240, 100) + referee::AudioSource(48000, 2, 4) +
         "-vf \"select='not(between(mod(n\\,10)\\,3\\,5))'\" -fps_mode passthrough -c:v mpeg4 -bf 0 -c:a aac",
     kMp4Ts, 0.41, 0.69},
    // VP8 at a nominal 11 a second whose pictures come 34 to 100 ms apart, with a gap of a second before 3.74 s.
    {"webm/fixture-null.webm", "", {".webm"}, 2.41, 4.3},
    // MPEG-4 Visual with B pictures and MP3 in chunks of four frames, its pictures 0.27 s apart after the first second.
    {"avi/virtualdubmod_sample.avi", "", {".mp4"}, 1.21, 2.1},
};

class StoppedCopiesThroughAGap : public testing::TestWithParam<StoppedCase> {};

/// From the first packet of the file's first sound stream to the end of its last, in seconds; 0 without sound.
double SoundSpan(const Path& file) {
    return referee::Probe(file, "-select_streams a:0 -show_streams").empty() ? 0 : PictureSpan(file, "a:0");
}

TEST_P(StoppedCopiesThroughAGap, EndWithFfmpegsCopyWithNonePictureMissingAndTheirSoundWithinAFrame) {
    constexpr double kFirstCall = -1;
    const StoppedCase& row = GetParam();
    const bool corpusFile = row.arguments.empty();
    if (corpusFile) SKIP_WITHOUT_CORPUS_FILES(row.source);
    const Path source = corpusFile ? corpus::File(row.source) : referee::Fixture(row.source, row.arguments);
    const bool sounds = !referee::Probe(source, "-select_streams a -show_streams").empty();
    const std::vector<double> original = ShownFromFirst(source);
    ASSERT_FALSE(original.empty());
    const std::string rate = referee::Probe(source, "-select_streams v -show_streams").at(0).at("r_frame_rate");
    const double period = std::stod(rate.substr(rate.find('/') + 1)) / std::stod(rate);
    // Pictures match within a quarter of the shortest time between two of them.
    double closest = period;
    for (size_t i = 1; i < original.size(); ++i) closest = std::min(closest, original[i] - original[i - 1]);
    const double tolerance = closest / 4;

    std::vector<double> stops = {kFirstCall, 0.01};
    for (double at = row.sweepFrom; at <= row.sweepTo + 1e-9; at += period) stops.push_back(at);
    static double stop = 0;
    for (const double at : stops) {
        const std::string when = at == kFirstCall ? std::string("the first call") : std::to_string(at);
        // ffmpeg's own copy, into the source's container, which its copies out of MP4 need for MPEG-4.
        const Path reference = TempPath(std::string("stopped-by-ffmpeg") + source.extension().string());
        RunOrThrow("ffmpeg -v error -y -i " + Quote(source) + " -t " + std::to_string(at == kFirstCall ? 0.01 : at) +
                   " -c copy " + Quote(reference));
        const std::vector<double> ffmpegs = ShownFromFirst(reference);
        const double ffmpegsSound = sounds ? SoundSpan(reference) : 0;
        for (const char* extension : row.outputs) {
            SCOPED_TRACE(std::string(row.source) + " to " + extension + " stopped at " + when);
            Socket output = Socket::NewFile(std::string("stopped") + extension).Add(Video());
            if (sounds) output.Add(Audio());
            Job job(Socket::File(source), output);
            stop = at;
            Transcoder_setContinueCallback(
                job.Get(), [](double time, void*) -> KstBool { return stop != kFirstCall && time < stop; }, nullptr);
            ASSERT_TRUE(job.Run());
            const Path copy = output.FilePath();
            EXPECT_EQ(referee::Complaints(copy), "");
            const std::vector<double> shown = ShownFromFirst(copy);
            ASSERT_FALSE(shown.empty());
            // None missing: the copy shows the source's first pictures.
            ASSERT_LE(shown.size(), original.size());
            for (size_t i = 0; i < shown.size(); ++i) {
                ASSERT_NEAR(shown[i], original[i], tolerance) << "picture " << i;
            }
            // Where the sound begins first, ffmpeg keeps no picture of the first hundredth of a second.
            if (ffmpegs.empty()) {
                EXPECT_EQ(shown.size(), 1U);
                continue;
            }
            // The last is ffmpeg's, or the picture before it; or, where ffmpeg's copy leaves out the B pictures
            // before its last, one from the end of its whole run to its last.
            const auto last = std::ranges::find_if(
                original, [&](double time) { return std::abs(time - ffmpegs.back()) < tolerance; });
            ASSERT_NE(last, original.end()) << "ffmpeg's last picture, at " << ffmpegs.back();
            const double before = last == original.begin() ? *last : *(last - 1);
            const double earliest = std::min(before, EndOfWholeRun(original, ffmpegs, tolerance));
            EXPECT_GT(shown.back(), earliest - tolerance) << "ffmpeg's last picture is at " << *last;
            EXPECT_LT(shown.back(), *last + tolerance) << "ffmpeg's last picture is at " << *last;
            if (sounds && at != kFirstCall) {
                EXPECT_NEAR(SoundSpan(copy), ffmpegsSound, SoundFrame(copy) + 1e-3);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, StoppedCopiesThroughAGap, testing::ValuesIn(kStoppedCases), [](const auto& row) {
    std::string name = row.param.source;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// A copy of field-coded video that the continue callback stops at its first call keeps both fields of its first
// picture, which ffmpeg then decodes: an MPEG-2 elementary stream of field pictures, whose two fields ffmpeg's parser
// joins in one packet; an AVCHD camera's H.264 with its AC-3 and a broadcast capture, whose transport streams carry
// each field in a packet of its own; a conformance stream of field pictures, and its copy into MP4, which holds each
// field in a sample of its own, a field's time apart.
TEST(StoppedCopies, KeepBothFieldsOfTheirFirstPicture) {
    SKIP_WITHOUT_CORPUS_FILES("mpeg2/mpeg2_field_encoding.m2v", "mpegts/Sony_ILCE-7M3_A7M3.m2ts",
                              "mpegts/h264_intra_first-small.ts", "h264/freh4.h264");
    constexpr double kFirstCall = -1;
    const struct {
        const char* source;
        bool sounds;
        bool fieldPackets;  ///< Each field comes in a packet of its own.
        std::vector<const char*> outputs;
        std::vector<double> stops;
    } cases[] = {
        {"mpeg2/mpeg2_field_encoding.m2v", false, false, {".mp4", ".ts"}, {kFirstCall, 0.01}},
        {"mpegts/Sony_ILCE-7M3_A7M3.m2ts", true, true, {".ts"}, {kFirstCall, 0.01}},
        // At 0.01 s this copy also holds the B fields shown before the first picture, as a whole copy does, of
        // which ffmpeg decodes none.
        {"mpegts/h264_intra_first-small.ts", true, true, {".mp4", ".ts"}, {kFirstCall}},
        {"h264/freh4.h264", false, true, {".mp4", ".ts"}, {kFirstCall, 0.01}},
        {"fields.mp4", false, true, {".mp4", ".ts"}, {kFirstCall, 0.01}},
    };
    static double stop = 0;
    for (const auto& c : cases) {
        const Path source =
            std::string_view(c.source) != "fields.mp4"
                ? corpus::File(c.source)
                : Convert(Socket::File(corpus::File("h264/freh4.h264")), Socket::NewFile("fields.mp4").Add(Video()));
        const auto packets = referee::Probe(source, "-select_streams v:0 -show_packets -read_intervals %+#1");
        ASSERT_FALSE(packets.empty());
        const int64_t firstPacket = std::stoll(packets.front().at("size"));
        for (const char* extension : c.outputs) {
            for (const double at : c.stops) {
                SCOPED_TRACE(std::string(c.source) + " to " + extension + " stopped at " +
                             (at == kFirstCall ? std::string("the first call") : std::to_string(at)));
                Socket output = Socket::NewFile(std::string("stopped-fields") + extension).Add(Video());
                if (c.sounds) output.Add(Audio());
                Job job(Socket::File(source), output);
                stop = at;
                Transcoder_setContinueCallback(
                    job.Get(), [](double time, void*) -> KstBool { return stop != kFirstCall && time < stop; },
                    nullptr);
                ASSERT_TRUE(job.Run());
                const Path copy = output.FilePath();
                EXPECT_FALSE(ShownPictures(copy).empty());
                const auto kept = referee::Probe(copy, "-select_streams v:0 -show_packets");
                int64_t bytes = 0;
                for (const auto& packet : kept) bytes += std::stoll(packet.at("size"));
                if (c.fieldPackets) {
                    EXPECT_GE(kept.size(), 2U);
                } else {
                    EXPECT_GE(bytes, firstPacket);
                }
            }
        }
    }
}

// An AVCHD camera's first I picture is shown 80 ms after its sound begins, after two B pictures that follow it in
// decoding order. A copy stopped among them keeps every picture shown before the stop, with the I picture that they
// are predicted from; at the first call, the first picture alone.
TEST(StoppedCopies, KeepThePicturesShownBeforeTheirFirstAnchor) {
    SKIP_WITHOUT_CORPUS_FILES("mpegts/Sony_ILCE-7M3_A7M3.m2ts");
    constexpr double kFirstCall = -1;
    constexpr double kTolerance = 0.005;
    const Path source = corpus::File("mpegts/Sony_ILCE-7M3_A7M3.m2ts");
    const auto fromSound = [](const Path& file) {
        const double origin = FirstSoundTime(file);
        std::vector<double> times;
        for (const Picture& picture : ShownPictures(file)) times.push_back(picture.time - origin);
        std::ranges::sort(times);
        return times;
    };
    const std::vector<double> original = fromSound(source);
    static double stop = 0;
    for (const double at : {kFirstCall, 0.01, 0.03, 0.05, 0.07, 0.09, 0.11}) {
        SCOPED_TRACE(at == kFirstCall ? std::string("stopped at the first call") : "stopped at " + std::to_string(at));
        Socket output = Socket::NewFile("stopped-leading.ts").Add(Video()).Add(Audio());
        Job job(Socket::File(source), output);
        stop = at;
        Transcoder_setContinueCallback(
            job.Get(), [](double time, void*) -> KstBool { return stop != kFirstCall && time < stop; }, nullptr);
        ASSERT_TRUE(job.Run());
        const Path copy = output.FilePath();
        EXPECT_EQ(referee::Complaints(copy), "");
        const std::vector<double> shown = fromSound(copy);
        ASSERT_FALSE(shown.empty());
        if (at == kFirstCall) {
            EXPECT_EQ(shown.size(), 1U);
            continue;
        }
        for (const double time : original) {
            if (time >= at) break;
            EXPECT_TRUE(std::ranges::any_of(shown, [&](double kept) { return std::abs(kept - time) < kTolerance; }))
                << "the picture shown at " << time << " s is missing";
        }
    }
}

// In a transport or program stream whose sound begins before its pictures, a position counts from the sound's first
// time stamp, as in the same streams remuxed to MP4: sound that leads by 2 s, and by the 21 ms of AAC's priming that
// every ffmpeg-made transport stream has, at a position just before a key frame.
TEST(CopiesWhereTheSoundLeads, CountThePositionFromTheFirstTimeStamp) {
    const struct {
        const char* source;
        const char* options;  ///< ffmpeg's, before the clip.
        const char* codecs;
        std::vector<double> starts;
    } cases[] = {
        {"lead-2s.ts", "-itsoffset 2 ", "-c:v libx264 -bf 0 -g 50 -sc_threshold 0 -c:a aac", {5.2, 1.0}},
        {"lead-2s.vob",
         "-itsoffset 2 ",
         "-c:v mpeg2video -bf 0 -g 25 -sc_threshold 1000000000 -c:a mp2 -fps_mode passthrough -f vob",
         {5.2}},
        {"lead-21ms.ts", "", "-c:v libx264 -bf 0 -g 50 -sc_threshold 0 -c:a aac", {2.01, 3.995}},
        // ffmpeg's program streams put MP2 10 ms ahead; here by AAC's 21 ms.
        {"lead-21ms.vob",
         "-itsoffset 0.021 ",
         "-c:v mpeg2video -bf 0 -g 50 -sc_threshold 1000000000 -c:a mp2 -fps_mode passthrough -f vob",
         {2.01}},
    };
    for (const auto& c : cases) {
        const Path source = referee::Fixture(
            c.source, std::string(c.options) + sync::FlashAndBeepSource({.seconds = kClipSeconds}) + c.codecs);
        const std::vector<Picture> original = ShownPictures(source);
        ASSERT_FALSE(original.empty());
        const double firstPicture = std::ranges::min(original, {}, &Picture::time).time;
        // ffprobe's start of the file: the first time stamp of any stream.
        const double origin = std::stod(referee::Probe(source, "-show_format").front().at("start_time"));
        for (const char* extension : {".ts", ".mp4"}) {
            for (const double start : c.starts) {
                SCOPED_TRACE(std::string(c.source) + " to " + extension + " from " + std::to_string(start));
                const Path copy = Convert(Socket::File(source).StartAt(start),
                                          Socket::NewFile(std::string("lead") + extension).Add(Video()).Add(Audio()));
                EXPECT_EQ(referee::Complaints(copy), "");
                const std::vector<Picture> pictures = ShownPictures(copy);
                ASSERT_FALSE(pictures.empty());
                EXPECT_TRUE(pictures.front().key);
                // Before the first picture, the copy starts with it.
                const double position = std::max(origin + start, firstPicture) - original.front().time;
                EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(original, position, kStartSlack));
                EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, SoundFrame(copy));
            }
        }
    }
}

// Pictures of 10 s, and sound of 10 s that begins at 600 s, as a source whose sound starts late gives them, in MP4,
// WebM, a transport and a program stream: a start position after the pictures have ended, before the sound has, copies
// the sound that lies after it and no picture, and one past the sound's end is refused with where the input ends, at
// its latest stream's end.
TEST(CopiesOfALateStream, HoldTheStartPositionToTheLatestEnd) {
    const struct {
        const char* source;
        const char* codecs;
    } cases[] = {
        {"late-sound.mp4", "-c:v libx264 -c:a aac"},
        {"late-sound.webm", "-c:v libvpx -c:a libvorbis"},
        {"late-sound.ts", "-c:v libx264 -c:a aac"},
        {"late-sound.mpg", "-c:v mpeg2video -c:a mp2 -f vob"},
    };
    // A transport stream's packets of sound hold several frames, of which only the first has a time: the decoded frames
    // are counted, and timed from the first by their samples.
    const auto soundFrames = [](const Path& file) { return referee::Probe(file, "-select_streams a -show_frames"); };
    const auto frameEnds = [](const std::vector<referee::Record>& frames) {
        std::vector<double> ends;
        double time = frames.empty() ? 0 : TimeOf(frames.front(), "pts_time");
        for (const auto& frame : frames) ends.push_back(time += std::stod(frame.at("nb_samples")) / 48000);
        return ends;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Path source =
            referee::Fixture(c.source, referee::VideoSource(176, 144, 250) + referee::AudioSource(48000, 1, 10) +
                                           "-af asetpts=PTS+600/TB " + c.codecs);
        const auto sound = soundFrames(source);
        ASSERT_FALSE(sound.empty());
        // Positions count from the first sample of any stream, the first picture's.
        const double origin = TimeOf(referee::Probe(source, "-show_format").at(0), "start_time");
        const std::vector<double> ends = frameEnds(sound);
        const double end = ends.back() - origin;
        const std::string extension = Path(c.source).extension().string();
        for (const double start : {20.0, 605.0}) {
            SCOPED_TRACE(start);
            const auto after = std::ranges::count_if(ends, [&](double frameEnd) { return frameEnd > origin + start; });
            const Socket output = Socket::NewFile("ours" + extension).Add(Video()).Add(Audio());
            const Error error = ErrorOf(Socket::File(source).StartAt(start), output);
            EXPECT_EQ(error, Error{}) << error;
            if (error != Error{}) continue;
            EXPECT_NEAR(static_cast<double>(soundFrames(output.FilePath()).size()), static_cast<double>(after), 2);
            EXPECT_EQ(referee::Probe(output.FilePath(), "-select_streams v -show_packets").size(), 0u);
        }
        const Error refused =
            ErrorOf(Socket::File(source).StartAt(615), Socket::NewFile("past" + extension).Add(Video()).Add(Audio()));
        EXPECT_EQ(refused, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
        const std::string said = "lies past its end: it ends at ";
        const size_t at = refused.hint.find(said);
        ASSERT_NE(at, std::string::npos) << refused;
        EXPECT_NEAR(std::atof(refused.hint.c_str() + at + said.size()), end, 0.05) << refused;
    }
}

// A transport stream of one picture lasts that picture, as one of two lasts two: a start position past its end is
// refused, and a whole copy keeps every picture. So too MPEG-2 video in a program stream, where the pictures after
// the one time stamp are counted by their headers, and an H.264 elementary stream.
TEST(CopiesOfAPictureOrTwo, LastTheirPicturesAndRefuseAStartPastTheEnd) {
    const struct {
        const char* source;
        const char* codecs;
        int pictures;
        const char* end;
    } cases[] = {
        {"one-picture.ts", "-c:v libx264", 1, "0.04"},
        {"two-pictures.ts", "-c:v libx264", 2, "0.08"},
        {"one-picture-mpeg2.ts", "-c:v mpeg2video", 1, "0.04"},
        {"two-pictures-mpeg2.ts", "-c:v mpeg2video", 2, "0.08"},
        {"one-picture.mpg", "-c:v mpeg2video -f vob", 1, "0.04"},
        // ffmpeg's program stream gives the second picture no time of its own.
        {"two-pictures.mpg", "-c:v mpeg2video -f vob", 2, "0.08"},
        // An elementary stream has no times: its pictures, read to its end, and its rate tell how long it lasts.
        {"one-picture.h264", "-c:v libx264", 1, "0.04"},
        {"two-pictures.h264", "-c:v libx264", 2, "0.08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Path source = referee::Fixture(
            c.source, "-f lavfi -i testsrc=s=320x240:r=25 -frames:v " + std::to_string(c.pictures) + " " + c.codecs);
        const Error refused = ErrorOf(Socket::File(source).StartAt(100), Socket::NewFile("past.mp4").Add(Video()));
        EXPECT_EQ(refused, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
        EXPECT_THAT(refused.hint, testing::HasSubstr(std::string("lies past its end: it ends at ") + c.end + " s."));
        for (const char* extension : {".mp4", ".ts"}) {
            const Path copy =
                Convert(Socket::File(source), Socket::NewFile(std::string("few") + extension).Add(Video()));
            EXPECT_EQ(ShownPictures(copy).size(), static_cast<size_t>(c.pictures)) << extension;
        }
    }
}

// A still picture, as a DVD menu's, ended by a sequence_end_code (ISO/IEC 13818-2, 6.2.1) before sound that runs on:
// ffmpeg describes a program stream's pictures only once it has seen what ends the last of them, so a copy keeps it.
TEST(CopiesOfAStill, KeepTheSequenceEndCodeThatEndsIt) {
    const Path picture = referee::Fixture("still.m2v",
                                          "-f lavfi -i testsrc=s=720x576:r=25 -frames:v 1 -c:v mpeg2video -b:v 8M "
                                          "-maxrate 8M -bufsize 1835k -f mpeg2video");
    Bytes ended = ReadFile(picture);
    ended.insert(ended.end(), {0, 0, 1, 0xB7});
    const Path endedPicture = TempFile("still-ended.m2v", ended);
    const Path source = TempPath("still.vob");
    RunOrThrow("ffmpeg -nostdin -v quiet -y -fflags +genpts -r 25 -i " + Quote(endedPicture) +
               " -f lavfi -i sine=duration=30:sample_rate=48000 -ac 2 -c:v copy -c:a mp2 -f vob " + Quote(source));
    const auto sizesOf = [](const Path& file) {
        std::vector<std::string> sizes;
        for (const auto& packet : referee::Probe(file, "-select_streams v -show_packets -show_entries packet=size"))
            sizes.push_back(packet.at("size"));
        return sizes;
    };
    ASSERT_THAT(sizesOf(source), testing::ElementsAre(std::to_string(ended.size())));
    for (const char* extension : {".mpg", ".ts", ".mp4"}) {
        SCOPED_TRACE(extension);
        const Path copy =
            Convert(Socket::File(source), Socket::NewFile(std::string("still") + extension).Add(Video()).Add(Audio()));
        EXPECT_EQ(sizesOf(copy), sizesOf(source));
        const auto streams = referee::Probe(copy, "-select_streams v:0 -show_entries stream=width");
        ASSERT_FALSE(streams.empty());
        EXPECT_EQ(streams.front().at("width"), "720");
    }
}

// Transport streams whose 33-bit clock wraps (ISO/IEC 13818-1, 2.4.3.7: at 95443.7 s) 42.3 s after the first picture,
// copied from start positions around the wrap: x264's key frames come every 10 s. The first two run at a rate that
// puts the wrap far into the file; the third, at a low rate, wraps within its first megabyte.
struct WrapCase {
    const char* source;
    const char* options;  ///< ffmpeg's, after the moving pictures and the tone.
    std::vector<const char*> outputs;
    std::vector<double> starts;
    /// A pure tone in place of the noisy one.
    bool sine = false;
};

void PrintTo(const WrapCase& row, std::ostream* out) {
    *out << row.source;
}

constexpr int kWrapClipSeconds = 60;
const WrapCase kWrapCases[] = {
    {"wrap-late.ts", "-c:v libx264 -b:v 1500k -c:a aac -output_ts_offset 95400", {".ts", ".mp4"}, {42, 44, 44.5, 47}},
    {"wrap-late.m2ts", "-c:v libx264 -b:v 1500k -c:a aac -output_ts_offset 95400", {".ts", ".mp4"}, {43, 45}},
    {"wrap-early.ts", "-c:v libx264 -b:v 40k -c:a aac -b:a 32k -output_ts_offset 95400", {".ts", ".mp4"}, {0, 44}},
    // A program stream's clock wraps as well; its sound, of 96-byte frames, begins a PES packet inside a frame.
    {"wrap.vob",
     "-c:v mpeg2video -b:v 100k -c:a mp2 -b:a 32k -f vob -output_ts_offset 95400",
     {".mpg", ".ts"},
     {44, 53},
     true},
};

/// As ffmpeg shows them, counted from the first picture: ffmpeg gives the times before the wrap as negative.
std::vector<Picture> PicturesFromTheFirst(const Path& file) {
    std::vector<Picture> pictures = ShownPictures(file);
    if (pictures.empty()) return pictures;
    const double first = pictures.front().time;
    for (Picture& picture : pictures) picture.time -= first;
    return pictures;
}

class CopiesAcrossClockWrap : public testing::TestWithParam<WrapCase> {};

TEST_P(CopiesAcrossClockWrap, StartAtTheKeyFrameAtOrBeforeThePositionAndLastAsLongAsTheSource) {
    const WrapCase& row = GetParam();
    const std::string tone = row.sine ? "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 "
                                      : referee::AudioSource(48000, 1, kWrapClipSeconds);
    const Path source =
        referee::Fixture(row.source, referee::VideoSource(320, 240, 25 * kWrapClipSeconds) + tone + row.options);
    const std::vector<Picture> original = PicturesFromTheFirst(source);
    ASSERT_EQ(original.size(), 25U * kWrapClipSeconds);

    // Each stream lasts as ffprobe says, the wrap notwithstanding.
    const auto streams = referee::Probe(source);
    const Socket probed = Probe(source);
    ASSERT_EQ(probed.PinCount(), std::ssize(streams));
    for (int32_t i = 0; i < probed.PinCount(); ++i) {
        const double expected = std::stod(streams[i].at("duration"));
        EXPECT_NEAR(StreamInfo_duration(probed.PinAt(i).Info()), expected, expected * 0.02) << "stream " << i;
    }

    for (const char* extension : row.outputs) {
        for (const double start : row.starts) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(start));
            const Socket output = Socket::NewFile(std::string("wrap-copy") + extension).Add(Video()).Add(Audio());
            const Path copy = Convert(Socket::File(source).StartAt(start), output);
            EXPECT_EQ(referee::Complaints(copy), "");
            const std::vector<Picture> pictures = ShownPictures(copy);
            ASSERT_FALSE(pictures.empty());
            EXPECT_TRUE(pictures.front().key);
            EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(original, start));
            EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, SoundFrame(copy));
            const std::vector<Picture> shown = PicturesFromTheFirst(copy);
            EXPECT_TRUE(RiseInDisplayOrder(shown));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CopiesAcrossClockWrap, testing::ValuesIn(kWrapCases), [](const auto& row) {
    std::string name = row.param.source;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

/// The transport packets of `stream` less those sent while its program clock reads from `before` seconds before its
/// wrap (ISO/IEC 13818-1, 2.4.3.7: at 2^33 ticks of 90 kHz) to `after` seconds after it.
Bytes WithoutClockAroundWrap(const Bytes& stream, double before, double after) {
    constexpr size_t kPacket = 188;
    constexpr double kClockRange = 0x1p33 / 90000;
    Bytes kept;
    double first = -1;
    double clock = 0;  // From the first reading, unwrapped.
    for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
        const uint8_t* packet = &stream[at];
        if ((packet[3] & 0x20) && packet[4] >= 7 && (packet[5] & 0x10)) {
            const uint64_t base =
                uint64_t{packet[6]} << 25 | packet[7] << 17 | packet[8] << 9 | packet[9] << 1 | packet[10] >> 7;
            const double reading = static_cast<double>(base) / 90000;
            if (first < 0) first = reading;
            clock = std::fmod(reading - first + kClockRange, kClockRange);
        }
        const double wrap = kClockRange - first;
        if (first < 0 || clock < wrap - before || clock >= wrap + after) {
            kept.insert(kept.end(), packet, packet + kPacket);
        }
    }
    return kept;
}

// A recording that loses 3.5 s of its packets across the wrap of its clock, which falls 42.3 s after the first
// picture: the gap is a gap, kept as the clock shows it, so that a start position after it finds the key frame at or
// before it (here every 2 s) on the same time line as the pictures that are read through from before the wrap.
TEST(CopiesAcrossClockWrapInAGap, StartAtTheKeyFrameAtOrBeforeThePosition) {
    const Path whole =
        referee::Fixture("wrap-whole.ts", referee::VideoSource(320, 240, 25 * kWrapClipSeconds) +
                                              referee::AudioSource(48000, 1, kWrapClipSeconds) +
                                              "-c:v libx264 -g 50 -b:v 300k -c:a aac -b:a 32k -output_ts_offset 95400");
    const std::vector<Picture> wholePictures = PicturesFromTheFirst(whole);
    ASSERT_EQ(wholePictures.size(), 25U * kWrapClipSeconds);
    const Path source = TempFile("wrap-gap.ts", WithoutClockAroundWrap(ReadFile(whole), 1.5, 2));
    const std::vector<Picture> original = PicturesFromTheFirst(source);
    ASSERT_LT(original.size() + 75, wholePictures.size());

    for (const double start : {47.0, 51.0}) {
        SCOPED_TRACE(start);
        const Socket output = Socket::NewFile("wrap-gap-copy.ts").Add(Video()).Add(Audio());
        const Path copy = Convert(Socket::File(source).StartAt(start), output);
        const std::vector<Picture> pictures = ShownPictures(copy);
        ASSERT_FALSE(pictures.empty());
        EXPECT_TRUE(pictures.front().key);
        EXPECT_EQ(pictures.size(), PicturesFromKeyFrame(original, start));
        EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, SoundFrame(copy));
    }
}

// The sound alone of a transport or program stream with pictures, from a position: a copy begins with the frame that
// plays when the key frame at or before the position is shown, as it does with the pictures, and a re-encode at the
// position itself; both run to the end. The clocks of ffmpeg's streams begin at 1.4 s.
TEST(SoundAloneFromAPosition, RunsFromThePositionToTheEnd) {
    constexpr double kSeconds = 4;
    constexpr double kKeyInterval = 0.48;
    const struct {
        const char* source;
        const char* codecs;
        const char* bare;
    } cases[] = {
        {"sound-alone.ts", "-c:v mpeg2video -g 12 -c:a mp2", ".mp2"},
        {"sound-alone-h264.ts", "-c:v libx264 -g 12 -c:a aac", ".aac"},
        {"sound-alone.vob", "-c:v mpeg2video -g 12 -c:a mp2 -f vob", ".mp2"},
    };
    for (const auto& c : cases) {
        const Path source = referee::Fixture(c.source, referee::VideoSource(320, 240, 25 * kSeconds) +
                                                           referee::AudioSource(48000, 2, kSeconds) + c.codecs);
        for (const double start : {0.5, 1.5, 3.0}) {
            const Socket outputs[] = {
                Socket::NewFile(std::string("sound-alone") + c.bare).Add(Audio()),
                Socket::NewFile("sound-alone.mp4").Add(Audio()),
                Socket::Preset(KST_PRESET_MP3_44100HZ_128KBPS, "sound-alone-coded.mp3"),
            };
            for (const Socket& output : outputs) {
                SCOPED_TRACE(std::string(c.source) + " from " + std::to_string(start) + " to " +
                             output.FilePath().filename().string());
                const Path file = Convert(Socket::File(source).StartAt(start), output);
                EXPECT_EQ(referee::Complaints(file), "");
                const double rate =
                    std::stod(referee::Probe(file, "-select_streams a:0 -show_streams").at(0).at("sample_rate"));
                const double decoded = static_cast<double>(referee::DecodeAudio(file).size()) / (2 * rate);
                const bool coded = output.FilePath().filename() == "sound-alone-coded.mp3";
                // The encoder's delay and padding, a frame or two of MP3; a copy's key frame counts from the sound's
                // first time, which AAC's priming puts a frame before the pictures'.
                EXPECT_GE(decoded, kSeconds - start - (coded ? 0 : SoundFrame(file)));
                EXPECT_LE(decoded, kSeconds - start + (coded ? 0.1 : kKeyInterval + 2 * SoundFrame(file)));
            }
        }
    }
}

// An MP4 file of MP3 whose samples each keep their frame with its own main data, in more or fewer bytes than the
// frame's header gives: a copy into MP4 keeps every sample as it is, as ffmpeg's copy does, where cutting the stream
// anew by the headers would split some of them.
TEST(CopiesOfMp3PackedWithItsMainData, KeepEverySampleAsTheSourceHasIt) {
    SKIP_WITHOUT_CORPUS_FILES("mp4/packed_maindata_mp3.mp4");
    const Path source = corpus::File("mp4/packed_maindata_mp3.mp4");
    const Path theirs = TempPath("packed-theirs.mp4");
    referee::Ffmpeg("-i " + Quote(source) + " -map 0 -c copy " + Quote(theirs));
    const StoredPackets expected = ProbePackets(theirs)[0];
    ASSERT_EQ(expected.size(), 288U);
    const Path copy = Convert(Socket::File(source), Socket::NewFile("packed-copy.mp4").Add(Audio()));
    EXPECT_TRUE(SamePackets(ProbePackets(copy)[0], expected, {.keyFlags = false, .timeTolerance = 1.0 / 44100}));
}

// Where each frame of a stream begins in it and how long it is, in bytes.
using FrameSpans = std::vector<std::pair<size_t, size_t>>;

// A run of a PES payload's bytes, counted from its start.
struct PayloadRun {
    size_t from = 0;
    size_t to = 0;
};

// The indices of the first and the last frame that begin in a payload.
struct FramesIn {
    size_t first = 0;
    size_t last = 0;
};

// Where a row damages a payload, given the stream's frames and those that begin in the payload.
struct DamagePlace {
    const char* name;
    PayloadRun (*run)(const PesPayload& payload, const FrameSpans& frames, FramesIn in);
};

// The frames of `frames` that begin in `payload`, if any.
std::optional<FramesIn> FramesBeginningIn(const PesPayload& payload, const FrameSpans& frames) {
    std::optional<FramesIn> in;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].first < payload.streamOffset || frames[i].first >= payload.streamOffset + payload.size) continue;
        if (!in) in = FramesIn{i, i};
        in->last = i;
    }
    return in;
}

// Where frame `i` begins in `payload`, and where its middle lies, as far as the payload goes.
size_t StartIn(const PesPayload& payload, const FrameSpans& frames, size_t i) {
    return frames[i].first - payload.streamOffset;
}
size_t MiddleIn(const PesPayload& payload, const FrameSpans& frames, size_t i) {
    const size_t start = StartIn(payload, frames, i);
    return start + std::min(frames[i].second, payload.size - start) / 2;
}

// Runs written over.
const DamagePlace kOverwritten[] = {
    // Its last frame: whole, or in a middle payload of a program stream cut, the next payload going on with it.
    {"from its last frame's header",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         return PayloadRun{StartIn(payload, frames, in.last), payload.size};
     }},
    // Its last frame cut short, its header left.
    {"from the middle of its last frame",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         return PayloadRun{MiddleIn(payload, frames, in.last), payload.size};
     }},
    // Whole frames before it too.
    {"from two frames before its last",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         return PayloadRun{StartIn(payload, frames, in.last - 2), payload.size};
     }},
    // Inside the payload, with frames after it: its first frame cut short and the header of the next.
    {"from the middle of a frame to the middle of the next",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         return PayloadRun{MiddleIn(payload, frames, in.first), MiddleIn(payload, frames, in.first + 1)};
     }},
};

// Where bytes are put in, between frames.
const DamagePlace kInsertedAt[] = {
    // After the last frame that ends in the payload: at its end in a transport stream, before the frame that the next
    // payload goes on with in a program stream.
    {"after its last whole frame",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         const size_t start = StartIn(payload, frames, in.last);
         const size_t at = start + frames[in.last].second <= payload.size ? start + frames[in.last].second : start;
         return PayloadRun{at, at};
     }},
    {"between two frames in its middle",
     [](const PesPayload& payload, const FrameSpans& frames, FramesIn in) {
         const size_t at = StartIn(payload, frames, in.first + 1);
         return PayloadRun{at, at};
     }},
};

// The bytes that a row writes over a run or puts in.
enum class Fill { Zeros, Ones, Random };

struct PayloadDamage {
    std::string name;
    Fill fill = Fill::Zeros;
    bool inserted = false;
    const DamagePlace* place = nullptr;
};

Bytes FillBytes(Fill fill, size_t size) {
    if (fill != Fill::Random) return Bytes(size, fill == Fill::Ones ? 0xFF : 0);
    std::mt19937 random(89);
    Bytes bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

std::vector<PayloadDamage> Damages(bool zerosAtTheEndAlone) {
    std::vector<PayloadDamage> damages;
    const std::pair<Fill, const char*> fills[] = {
        {Fill::Zeros, "zeros"}, {Fill::Ones, "0xFF"}, {Fill::Random, "random"}};
    for (const auto& [fill, name] : fills) {
        for (const DamagePlace& place : kOverwritten) {
            if (zerosAtTheEndAlone && (fill != Fill::Zeros || &place == &std::end(kOverwritten)[-1])) continue;
            damages.push_back({std::string(name) + " " + place.name, fill, false, &place});
        }
    }
    if (zerosAtTheEndAlone) return damages;
    for (const DamagePlace& place : kInsertedAt)
        damages.push_back({std::string("100 bytes of 0xFF put in ") + place.name, Fill::Ones, true, &place});
    return damages;
}

// The number of bytes of 0xFF put in between frames, as a writer's fill or a damaged copy leaves them.
constexpr size_t kInsertedFill = 100;

struct FilledPesCase {
    const char* source;
    const char* codecs;
    std::vector<const char*> outputs;
};

void PrintTo(const FilledPesCase& row, std::ostream* out) {
    *out << row.source;
}

// The packets of the file's first sound stream, as the referee reads them with `options`.
StoredPackets SoundPackets(const Path& file, const std::string& options = kAsStored) {
    return ProbePackets(file, options + " -select_streams a:0").begin()->second;
}

class CopiesOfSoundWhosePesIsFilled : public testing::TestWithParam<FilledPesCase> {};

// Sound whose PES payloads are filled, in the last payload and in one in the middle whose last frame the next payload
// goes on with: zeros, 0xFF or random bytes over their end or inside them, as damage or a writer's padding leaves
// them, or 0xFF put in between frames. Copied into MP4 and MOV, each frame of MPEG audio is a sample of its own, with
// its bytes and time as in ffmpeg's copy of the intact source, but for those whose headers the fill took (ffmpeg's own
// copy of the damaged file keeps the fill as a sample, or lumps it with the frames before or after it, and times the
// frames after them a frame early); a run of bytes in which no header begins is no frame, whatever its bytes. MP4 here
// does not carry AC-3, which goes into a transport stream byte for byte, as ffmpeg's copy does.
TEST_P(CopiesOfSoundWhosePesIsFilled, KeepEveryWholeFrameAsASample) {
    constexpr double kSeconds = 3;
    const FilledPesCase& c = GetParam();
    const Path intact =
        referee::Fixture(c.source, referee::VideoSource(176, 144, 25 * kSeconds) +
                                       referee::AudioSource(48000, 2, kSeconds) + "-c:v mpeg2video " + c.codecs);
    const Bytes bytes = ReadFile(intact);
    const std::vector<PesPayload> payloads = SoundPesPayloads(bytes);
    FrameSpans frames;
    size_t end = 0;
    const StoredPackets parsed = SoundPackets(intact, "");
    for (const StoredPacket& packet : parsed) {
        frames.emplace_back(end, packet.size);
        end += packet.size;
    }
    ASSERT_EQ(end, payloads.back().streamOffset + payloads.back().size);
    // The middle payload is one whose last frame goes on in the next, where a payload ends inside a frame, as ffmpeg's
    // program streams do; its transport streams end each with a whole one.
    const auto endsInAFrame = [&](const PesPayload& payload) {
        const size_t payloadEnd = payload.streamOffset + payload.size;
        return std::ranges::none_of(frames, [&](const auto& frame) { return frame.first == payloadEnd; });
    };
    const auto found =
        std::find_if(payloads.begin() + static_cast<ptrdiff_t>(payloads.size() / 2), payloads.end() - 1, endsInAFrame);
    const size_t middle = found == payloads.end() - 1 ? payloads.size() / 2 : found - payloads.begin();
    const bool intoTs = c.outputs.front() == std::string_view(".ts");

    for (const char* output : c.outputs) {
        StoredPackets whole;
        if (!intoTs) {
            const Path intactCopy = TempPath(std::string("fill-intact") + output);
            referee::Ffmpeg("-i " + Quote(intact) + " -map 0:v -map 0:a -c copy " + Quote(intactCopy));
            whole = SoundPackets(intactCopy);
            ASSERT_EQ(whole.size(), frames.size());
        }
        for (const size_t damaged : {middle, payloads.size() - 1}) {
            for (const PayloadDamage& damage : Damages(intoTs)) {
                const PesPayload& payload = payloads[damaged];
                const auto in = FramesBeginningIn(payload, frames);
                // Each run lies in the payload, which three frames at least begin in.
                ASSERT_TRUE(in && in->last >= in->first + 2);
                const PayloadRun run = damage.place->run(payload, frames, *in);
                SCOPED_TRACE(std::string(output) +
                             (damaged == middle ? ", a middle payload, " : ", the last payload, ") + damage.name);
                Bytes file = bytes;
                if (damage.inserted)
                    file = InsertIntoPayload(file, payload, run.from, FillBytes(damage.fill, kInsertedFill));
                else
                    OverwritePayload(file, payload, run.from, FillBytes(damage.fill, run.to - run.from));
                const Path source = TempFile("fill-damaged" + Path(c.source).extension().string(), file);
                const Path copy = Convert(Socket::File(source),
                                          Socket::NewFile(std::string("fill-copy") + output).Add(Video()).Add(Audio()));
                if (intoTs) {
                    // ffprobe's parser lumps the bytes before a header with the frame after them, so the stream is
                    // held byte for byte to ffmpeg's copy.
                    const Path theirs = TempPath("fill-theirs.ts");
                    referee::Ffmpeg("-i " + Quote(source) + " -map 0:v -map 0:a -c copy " + Quote(theirs));
                    const auto sound = [](const Path& file) {
                        return referee::Ffmpeg("-i " + Quote(file) + " -map 0:a -c copy -f data -");
                    };
                    EXPECT_TRUE(sound(copy) == sound(theirs));
                    continue;
                }
                const StoredPackets ours = SoundPackets(copy);
                // The frames that keep their headers, the bytes of those that the fill reaches aside.
                const size_t fillStart = payload.streamOffset + run.from;
                const size_t fillEnd = payload.streamOffset + run.to;
                StoredPackets expected;
                std::vector<bool> intactData;
                for (size_t i = 0; i < frames.size(); ++i) {
                    const auto [start, size] = frames[i];
                    const bool reached = start < fillEnd && start + size > fillStart;
                    if (reached && start >= fillStart) continue;
                    expected.push_back(whole[i]);
                    intactData.push_back(!reached);
                }
                if (ours.size() != expected.size()) {
                    ADD_FAILURE() << ours.size() << " samples of sound instead of " << expected.size();
                    continue;
                }
                const double delay = ours.front().time - expected.front().time;
                for (size_t i = 0; i < ours.size(); ++i) {
                    EXPECT_EQ(ours[i].size, expected[i].size) << i;
                    if (intactData[i]) {
                        EXPECT_EQ(ours[i].md5, expected[i].md5) << i;
                    }
                    EXPECT_NEAR(ours[i].time - delay, expected[i].time, 1.0 / 48000) << i;
                }
            }
        }
    }
}

// MPEG-2 program streams as ffmpeg writes them for DVD and otherwise, an MPEG-1 system stream and a transport stream.
const FilledPesCase kFilledPesCases[] = {
    {"pes-fill-mp2.vob", "-c:a mp2 -b:a 128k -f vob", {".mp4", ".mov"}},
    {"pes-fill-mp2-dvd.vob", "-c:a mp2 -b:a 128k -f dvd", {".mp4", ".mov"}},
    {"pes-fill-mp2.mpg", "-c:a mp2 -b:a 128k -f mpeg", {".mp4", ".mov"}},
    {"pes-fill-mp2.ts", "-c:a mp2 -b:a 128k", {".mp4", ".mov"}},
    {"pes-fill-mp3.vob", "-c:a libmp3lame -b:a 128k -f vob", {".mp4", ".mov"}},
    {"pes-fill-mp3-dvd.vob", "-c:a libmp3lame -b:a 128k -f dvd", {".mp4", ".mov"}},
    {"pes-fill-mp3.mpg", "-c:a libmp3lame -b:a 128k -f mpeg", {".mp4", ".mov"}},
    {"pes-fill-mp3.ts", "-c:a libmp3lame -b:a 128k", {".mp4", ".mov"}},
    {"pes-fill-ac3.vob", "-c:a ac3 -b:a 96k -f vob", {".ts"}},
    {"pes-fill-ac3.ts", "-c:a ac3 -b:a 96k", {".ts"}},
};

INSTANTIATE_TEST_SUITE_P(Sources, CopiesOfSoundWhosePesIsFilled, testing::ValuesIn(kFilledPesCases),
                         [](const auto& row) {
                             std::string name = row.param.source;
                             std::ranges::replace_if(
                                 name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

// H.264 in AVI, as ffmpeg and other writers store it: a byte stream under "H264", "h264" or "X264", and, as ffmpeg
// copies an MP4's stream, under "avc1" with the "avcC" record after BITMAPINFOHEADER and NAL units behind lengths in
// the chunks; each with OpenDML's video properties ("vprp") and without, when the sequence parameter set alone gives
// the pixel (here 4:3, a picture shown at 16:9). Each is described with ffprobe's shape, decoded, and copied into MP4,
// a transport stream and a bare stream that ffmpeg decodes as it decodes the AVI.
TEST(CopiesOfH264InAvi, UnderEveryCodeAreDecodedAsFfmpegDecodesThem) {
    const Path mp4 =
        referee::Fixture("wide-pixels.mp4", referee::VideoSource(320, 240, 50) +
                                                " -vf setsar=4/3 -c:v libx264 -preset veryfast -bf 2 -g 25");
    const std::string copy = "-i " + Quote(mp4) + " -c copy ";
    const std::string byteStream = copy + "-bsf:v h264_mp4toannexb -vtag ";
    const struct {
        const char* name;
        std::string arguments;
    } writers[] = {
        {"h264-H264.avi", byteStream + "H264"},
        {"h264-avc1.avi", copy},
        {"h264-h264.avi", byteStream + "h264"},
        {"h264-X264.avi", byteStream + "X264"},
    };
    std::vector<double> shownTimes;  // Of the first copy into MP4.
    for (const auto& writer : writers) {
        const Path written = referee::Fixture(writer.name, writer.arguments);
        std::vector<Path> sources = {written, referee::Renamed(written, "vprp", "JUNK")};
        // Without an index, whose flags say which chunks are key frames: the pictures' own headers tell.
        if (std::string(writer.name) == "h264-avc1.avi") sources.push_back(referee::Renamed(written, "idx1", "JUNK"));
        for (const Path& source : sources) {
            const std::string name = source.filename().string();
            const referee::Record theirs = referee::Probe(source).at(0);
            ASSERT_EQ(theirs.at("display_aspect_ratio"), "16:9") << name;
            const Pin pin = Probe(source).PinAt(0);
            EXPECT_EQ(StreamInfo_streamType(pin.Info()), KST_STREAM_TYPE_H264) << name;
            EXPECT_EQ(VideoStreamInfo_displayRatioWidth(pin.Info()), 16) << name;
            EXPECT_EQ(VideoStreamInfo_displayRatioHeight(pin.Info()), 9) << name;

            const Bytes pictures = referee::DecodeVideo(source);
            ASSERT_EQ(pictures.size(), size_t{50} * 320 * 240 * 3 / 2) << name;
            EXPECT_TRUE(DecodeVideo(source) == pictures) << name;
            for (const char* output : {"from-avi.mp4", "from-avi.ts", "from-avi.h264"}) {
                const Path copied = Convert(Socket::File(source), Socket::NewFile(output).Add(Video()));
                EXPECT_TRUE(referee::DecodeVideo(copied) == pictures) << name << " into " << output;
                const referee::Record record = referee::Probe(copied).at(0);
                EXPECT_EQ(record.at("sample_aspect_ratio"), "4:3") << name << " into " << output;
                // Shown in the order of their picture order counts, which B pictures reorder, at the times that the
                // byte stream's pictures are given.
                if (Path(output).extension() != ".mp4") continue;
                std::vector<double> times;
                for (const Picture& picture : ShownPictures(copied)) times.push_back(picture.time);
                if (shownTimes.empty()) shownTimes = times;
                EXPECT_EQ(times, shownTimes) << name;
            }
            // From the key frame of the second group, which holds the last 25 pictures.
            const Path late = Convert(Socket::File(source).StartAt(1.2), Socket::NewFile("late.mp4").Add(Video()));
            const Bytes shown = referee::DecodeVideo(late);
            ASSERT_EQ(shown.size(), pictures.size() / 2) << name << " from 1.2 s";
            EXPECT_TRUE(std::equal(shown.begin(), shown.end(), pictures.end() - std::ssize(shown))) << name;
        }
    }
}

}  // namespace
}  // namespace test
