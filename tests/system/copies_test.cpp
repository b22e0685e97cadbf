// Copies, whole and from a start position, as a player meets them: clips whose pictures flash white and whose sound
// beeps at the same moments, copied into every container that carries their codecs and judged by ffmpeg and ffprobe
// on the files' own times.
#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

#include "support/av_sync.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr double kClipSeconds = 10;
// Whole; a little before the key frame that ffmpeg's MP4 files have each second; between two key frames.
constexpr double kStarts[] = {0, 1.95, 5.0};
// One picture at 25 Hz: how far the sound may begin from the first picture, and a beep from its flash beyond the
// source's own offset.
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
};

void PrintTo(const CopyCase& row, std::ostream* out) {
    *out << row.source;
}

// Each row is a container that the library reads, with codecs as ffmpeg's users write them: key frames every 2 s,
// and x264's further key frames where a flash changes the scene, every second in ffmpeg's MP4 files.
const CopyCase kCases[] = {
    {"copies-h264-aac.ts", "-c:v libx264 -bf 3 -g 50 -c:a aac", {".ts", ".mp4"}},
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

/// How many of the source's pictures a copy from `start` shows: those from the last key frame shown at or before the
/// position, counted from the first picture.
size_t PicturesFromKeyFrame(const std::vector<Picture>& source, double start) {
    if (source.empty()) return 0;
    const double position = source.front().time + start + 1e-3;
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

class Copies : public testing::TestWithParam<CopyCase> {};

TEST_P(Copies, PlayAsTheSourceFromTheKeyFrameAtOrBeforeTheStart) {
    const CopyCase& row = GetParam();
    const Path source = referee::Fixture(row.source, sync::FlashAndBeepSource({.seconds = kClipSeconds}) + row.codecs);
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
            EXPECT_TRUE(RiseInDisplayOrder(pictures));
            EXPECT_NEAR(FirstSoundTime(copy), pictures.front().time, kPicture);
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

}  // namespace
}  // namespace test
