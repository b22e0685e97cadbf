// The times that copies out of and into MPEG program and transport streams give their pictures and sound, where the
// source's clock wraps, jumps, starts again or begins in the middle of a group of pictures.
#include <gmock/gmock.h>

#include "support/av_sync.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr size_t kPacketSize = 188;

Socket CopyTo(std::string_view name) {
    return Socket::NewFile(name).Add(Video()).Add(Audio());
}

/// A clip of moving pictures and a tone, made by ffmpeg with `options` (codecs and the like).
Path Clip(const std::string& name, const std::string& options, int seconds) {
    return referee::Fixture(name, referee::VideoSource(176, 144, 25 * seconds) + " " +
                                      referee::AudioSource(48000, 2, seconds) + " " + options);
}

const std::string kH264 = "-c:v libx264 -preset veryfast -bf 3 -g 25 -c:a mp2";
const std::string kMpeg2 = "-c:v mpeg2video -bf 2 -g 12 -c:a mp2";

/// The source's transport packets without `count` of them from `first` on, as a damaged recording loses them.
Path WithoutPackets(const Path& source, std::string_view name, size_t first, size_t count) {
    Bytes bytes = ReadFile(source);
    const auto from = bytes.begin() + static_cast<ptrdiff_t>(std::min(first * kPacketSize, bytes.size()));
    bytes.erase(from, from + static_cast<ptrdiff_t>(std::min(count * kPacketSize, size_t(bytes.end() - from))));
    return TempFile(name, bytes);
}

struct PacketTimes {
    double presentation = -1;  ///< -1 if the packet has none, as a program stream's may.
    double decoding = -1;
    bool key = false;
};

/// As ffprobe reads them, in the order of the file.
std::vector<PacketTimes> TimesOf(const Path& file, const std::string& stream, const std::string& options = "") {
    std::vector<PacketTimes> times;
    for (const auto& packet : referee::Probe(file, options + " -select_streams " + stream + " -show_packets")) {
        const auto read = [&](const char* field) {
            return packet.contains(field) && packet.at(field) != "N/A" ? std::stod(packet.at(field)) : -1.0;
        };
        times.push_back({read("pts_time"), read("dts_time"), packet.at("flags").starts_with('K')});
    }
    return times;
}

/// Every decoding time rises, and no picture is shown more than 0.5 s after it is decoded.
testing::AssertionResult DecodingTimesRise(const std::vector<PacketTimes>& pictures) {
    constexpr double kLongestWait = 0.5;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const PacketTimes& picture = pictures[i];
        if (i > 0 && !(picture.decoding > pictures[i - 1].decoding)) {
            return testing::AssertionFailure() << "picture " << i << " is decoded at " << picture.decoding
                                               << ", the one before it at " << pictures[i - 1].decoding;
        }
        if (picture.presentation < 0) continue;
        if (picture.presentation < picture.decoding || picture.presentation - picture.decoding > kLongestWait) {
            return testing::AssertionFailure() << "picture " << i << " is decoded at " << picture.decoding
                                               << " and shown at " << picture.presentation;
        }
    }
    return testing::AssertionSuccess();
}

/// The program clock of each packet, and whether it carries the PAT. A packet before the first clock gets -1.
std::vector<std::pair<double, bool>> TablesAndClock(const Bytes& stream) {
    std::vector<std::pair<double, bool>> packets;
    double clock = -1;
    for (size_t at = 0; at + kPacketSize <= stream.size(); at += kPacketSize) {
        const uint8_t* packet = &stream[at];
        const int pid = (packet[1] & 0x1F) << 8 | packet[2];
        const bool hasAdaptation = packet[3] & 0x20;
        if (hasAdaptation && packet[4] >= 7 && (packet[5] & 0x10)) {
            const uint64_t base =
                uint64_t{packet[6]} << 25 | packet[7] << 17 | packet[8] << 9 | packet[9] << 1 | packet[10] >> 7;
            clock = static_cast<double>(base) / 90000;
        }
        packets.emplace_back(clock, pid == 0);
    }
    return packets;
}

struct DamageCase {
    const char* name;
    const char* codecs;
    /// Makes the damaged source from a 10 s transport stream.
    Path (*damage)(const Path& clip, const std::string& name);
    /// Pictures that a copy may leave out beside those before the first key frame: the B pictures that follow it in
    /// an open group of pictures, whose references are cut off.
    size_t mayLose = 0;
};

Path ClockWraps(const Path& clip, const std::string& name) {
    // The 33-bit clock wraps at 95443.7 s, 2.3 s into the clip.
    return referee::Fixture(name, "-i " + Quote(clip) + " -map 0 -c copy -output_ts_offset 95440");
}

Path LosesPackets(const Path& clip, const std::string& name) {
    return WithoutPackets(clip, name, 1500, 600);
}

Path StartsMidStream(const Path& clip, const std::string& name) {
    return WithoutPackets(clip, name, 0, 1500);
}

// A second recording whose clock runs 100 s ahead of the first's follows it.
Path JumpsAhead(const Path& clip, const std::string& name) {
    Bytes bytes = ReadFile(clip);
    const Bytes later = ReadFile(referee::Fixture(name, "-i " + Quote(clip) + " -map 0 -c copy -output_ts_offset 100"));
    bytes.insert(bytes.end(), later.begin(), later.end());
    return TempFile("joined." + name, bytes);
}

const DamageCase kDamageCases[] = {
    {"h264_wrap", "h264", ClockWraps},          {"mpeg2_wrap", "mpeg2", ClockWraps},
    {"h264_gap", "h264", LosesPackets},         {"mpeg2_gap", "mpeg2", LosesPackets},
    {"h264_jump", "h264", JumpsAhead},          {"mpeg2_jump", "mpeg2", JumpsAhead},
    {"mpeg2_cut", "mpeg2", StartsMidStream, 2},
};

void PrintTo(const DamageCase& row, std::ostream* out) {
    *out << row.name;
}

class DamagedClock : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedClock, CopiesWithRisingDecodingTimes) {
    const DamageCase& row = GetParam();
    const bool h264 = std::string_view(row.codecs) == "h264";
    const Path clip = Clip(std::string(row.codecs) + ".ten.ts", h264 ? kH264 : kMpeg2, 10);
    const Path source = row.damage(clip, std::string(row.name) + ".ts");
    const auto original = TimesOf(source, "v");
    const size_t pictures = original.size();
    const size_t unusable = std::ranges::find(original, true, &PacketTimes::key) - original.begin() + row.mayLose;

    std::vector<std::string> outputs = {std::string(row.name) + ".copy.ts"};
    if (!h264) outputs.push_back(std::string(row.name) + ".copy.mpg");
    for (const std::string& output : outputs) {
        const Path copy = Convert(Socket::File(source), CopyTo(output));
        const auto times = TimesOf(copy, "v");
        EXPECT_TRUE(DecodingTimesRise(times)) << output;
        EXPECT_LE(times.size(), pictures) << output;
        EXPECT_GE(times.size() + unusable, pictures) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DamagedClock, testing::ValuesIn(kDamageCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Two files, each of whose clocks starts at 1.4 s, joined as a recorder that starts again would write them.
TEST(Mpeg2Times, ContinuesTheTimeLineWhereTheClockStartsAgain) {
    const Bytes part = ReadFile(Clip("four.ts", kH264, 4));
    Bytes joined = part;
    joined.insert(joined.end(), part.begin(), part.end());
    const Path copy = Convert(Socket::File(TempFile("joined.ts", joined)), CopyTo("joined.mp4"));

    const auto pictures = TimesOf(copy, "v", "-ignore_editlist 1");
    ASSERT_EQ(pictures.size(), 200u);
    std::vector<double> shown;
    for (const PacketTimes& picture : pictures) shown.push_back(picture.presentation);
    const double firstEnds = *std::max_element(shown.begin(), shown.begin() + 100);
    const double secondBegins = *std::min_element(shown.begin() + 100, shown.end());
    EXPECT_GT(secondBegins, firstEnds);
    std::ranges::sort(shown);
    size_t uneven = 0;
    for (size_t i = 1; i < shown.size(); ++i) uneven += std::abs(shown[i] - shown[i - 1] - 0.04) > 0.002;
    EXPECT_EQ(uneven, 0u);

    // MPEG audio frames of 1152 samples at 48 kHz, the last aside. One time line serves both streams, and the first
    // part's sound ends 8 ms after its pictures, so the frame before the join is cut short by that much; none may
    // shrink to nothing.
    const auto sound = referee::Probe(copy, "-select_streams a -show_packets");
    ASSERT_GT(sound.size(), 300u);
    size_t cut = 0;
    for (size_t i = 0; i + 1 < sound.size(); ++i) {
        const double duration = std::stod(sound[i].at("duration_time"));
        EXPECT_GT(duration, 0.015) << i;
        cut += std::abs(duration - 0.024) > 1e-3;
    }
    EXPECT_LE(cut, 1u);
}

// Sound that is not sent from 5 s to 17 s, its times kept, while the pictures go on: the pause is the sound's own, and
// moves nothing.
TEST(Mpeg2Times, KeepsThePauseOfOneTrack) {
    const Path source =
        referee::Fixture("pause.ts", sync::FlashAndBeepSource({.seconds = 30}) +
                                         "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -af \"aselect='not(between(t,5,17))'\"");
    const sync::Presentation original = sync::Present(source, true);
    ASSERT_GE(original.offsets.size(), 8U) << original.Describe();
    const struct {
        Socket output;
        double earliest;
        double latest;
    } kOutputs[] = {
        {CopyTo("pause.mp4"), original.Earliest() - 0.04, original.Latest() + 0.04},
        {CopyTo("pause.ts"), original.Earliest() - 0.04, original.Latest() + 0.04},
        {Socket::Preset("ipod.mp4.h264.240p", "pause-ipod.mp4"), -0.045, 0.125},
        {Socket::Preset("mp4.h264.aac", "pause-aac.mp4"), -0.045, 0.125},
    };
    for (const auto& [output, earliest, latest] : kOutputs) {
        SCOPED_TRACE(output.FilePath().filename().string());
        const sync::Presentation presented = sync::Present(Convert(Socket::File(source), output), true);
        EXPECT_EQ(presented.offsets.size(), original.offsets.size()) << presented.Describe();
        EXPECT_GE(presented.Earliest(), earliest) << presented.Describe();
        EXPECT_LE(presented.Latest(), latest) << presented.Describe();
        // Each beep as far from the first flash as in the source.
        const auto fromFirstFlash = [](const sync::Presentation& events) {
            std::vector<double> beeps;
            for (const double beep : events.beeps) {
                if (!events.flashes.empty() && beep > events.flashes.front() - 0.5) {
                    beeps.push_back(beep - events.flashes.front());
                }
            }
            return beeps;
        };
        const std::vector<double> expected = fromFirstFlash(original);
        const std::vector<double> beeps = fromFirstFlash(presented);
        ASSERT_EQ(beeps.size(), expected.size()) << presented.Describe();
        for (size_t beep = 0; beep < expected.size(); ++beep) {
            EXPECT_NEAR(beeps[beep], expected[beep], latest - earliest) << presented.Describe();
        }
    }
}

/// How many of `pictures`, in decoding order, a copy from `seconds` on holds when it starts at the key frame before.
/// The position counts from the first time stamp of any stream, here the sound's, which ffmpeg puts ahead of the
/// pictures by the B pictures' delay.
size_t PicturesFromKeyFrameBefore(const std::vector<PacketTimes>& pictures, const std::vector<PacketTimes>& sound,
                                  double seconds) {
    double origin = HUGE_VAL;
    for (const auto* stream : {&pictures, &sound}) {
        for (const PacketTimes& packet : *stream) {
            if (packet.presentation >= 0) origin = std::min(origin, packet.presentation);
        }
    }
    size_t first = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (pictures[i].key && pictures[i].presentation <= origin + seconds + 1e-3) first = i;
    }
    return pictures.size() - first;
}

TEST(Mpeg2Times, StartsACopyAtTheKeyFrameBeforeThePosition) {
    // A key frame every 2 s.
    const std::pair<const char*, const char*> sources[] = {
        {"keys.ts", "-c:v libx264 -preset veryfast -bf 3 -g 50 -sc_threshold 0 -c:a mp2"},
        {"keys.vob", "-c:v mpeg2video -bf 2 -g 50 -sc_threshold 1000000000 -flags +cgop -c:a mp2"},
    };
    for (const auto& [name, options] : sources) {
        const Path source = Clip(name, options, 20);
        const auto original = TimesOf(source, "v");
        const auto originalSound = TimesOf(source, "a");
        for (const double position : {1.0, 4.0, 0.01}) {
            const Path copy = Convert(Socket::File(source).StartAt(position), CopyTo("start.ts"));
            const auto pictures = TimesOf(copy, "v");
            const auto sound = TimesOf(copy, "a");
            ASSERT_FALSE(pictures.empty() || sound.empty()) << name << " " << position;
            EXPECT_TRUE(pictures.front().key) << name << " " << position;
            const size_t expected = PicturesFromKeyFrameBefore(original, originalSound, position);
            EXPECT_EQ(pictures.size(), expected) << name << " " << position;
            EXPECT_NEAR(sound.front().presentation, pictures.front().presentation, 0.1) << name << " " << position;
        }
    }
}

// A recording cut in the middle of a group of pictures, whose first pictures with a time refer to pictures before the
// cut: MPEG-2 in open groups, whose first I picture the B pictures shown before it follow, and H.264 that carries its
// parameter sets with every picture. Copied from a position before the first key picture, the pictures begin with it,
// and the sound at the position: it holds each frame of the source's sound that is still playing there.
TEST(Mpeg2Times, BeginsTheSoundAtAPositionBeforeTheFirstKeyPicture) {
    constexpr double kPosition = 0.1;
    const struct {
        const char* name;
        const char* options;
        size_t unit;                       ///< The bytes of a packet, or of a pack.
        const char* copiedWith = nullptr;  ///< ffmpeg's options for a copy of the clip that is cut instead.
    } sources[] = {
        {"open-late.ts", "-c:v mpeg2video -bf 2 -g 50 -sc_threshold 1000000000 -c:a mp2", 188},
        {"open-late.vob", "-c:v mpeg2video -bf 2 -g 50 -sc_threshold 1000000000 -c:a mp2 -f vob", 2048},
        {"headers-late.ts", "-c:v libx264 -preset veryfast -bf 3 -g 50 -sc_threshold 0 -c:a mp2", 188,
         "-map 0 -c copy -bsf:v dump_extra=freq=all"},
    };
    for (const auto& [name, options, unit, copiedWith] : sources) {
        SCOPED_TRACE(name);
        Path clip = Clip(name, options, 10);
        if (copiedWith) clip = referee::Fixture(std::string("copied-") + name, "-i " + Quote(clip) + " " + copiedWith);
        const Bytes whole = ReadFile(clip);
        // 1.3 s in, within the first group of 2 s.
        const size_t from = whole.size() * 13 / 100 / unit * unit;
        const Path source = TempFile(std::string("cut-") + name, ByteSpan(whole).subspan(from));
        const auto sound = referee::Probe(source, "-select_streams a:0 -show_packets");
        double origin = HUGE_VAL;
        for (const char* stream : {"v", "a"}) {
            for (const PacketTimes& packet : TimesOf(source, stream)) {
                if (packet.presentation >= 0) origin = std::min(origin, packet.presentation);
            }
        }
        const auto playing = std::ranges::count_if(sound, [&](const referee::Record& packet) {
            return std::stod(packet.at("pts_time")) + std::stod(packet.at("duration_time")) > origin + kPosition + 1e-3;
        });

        const Path copy = Convert(Socket::File(source).StartAt(kPosition), CopyTo("late-key.ts"));
        EXPECT_EQ(referee::Complaints(copy), "");
        const auto pictures = TimesOf(copy, "v");
        ASSERT_FALSE(pictures.empty());
        EXPECT_TRUE(pictures.front().key);
        const auto copied = std::ssize(referee::Probe(copy, "-select_streams a:0 -show_packets"));
        EXPECT_LE(std::abs(copied - playing), 1) << copied << " frames of sound where " << playing << " play";
        // The pictures begin well after the position.
        EXPECT_GT(pictures.front().presentation - TimesOf(copy, "a").front().presentation, 0.3);
    }
}

// ffmpeg's program streams give a time only to the first picture that begins in a pack; the others are timed from
// their place in their group of pictures, so that B pictures keep theirs. Whole, and cut at a pack a third and half
// of the way in.
TEST(Mpeg2Times, TimesThePicturesOfAProgramStreamThatComeWithoutTimes) {
    const Path whole =
        referee::Fixture("flashes.vob", sync::FlashAndBeepSource() + " -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob");
    ASSERT_GT(std::ranges::count(TimesOf(whole, "v", "-fflags +nofillin"), -1.0, &PacketTimes::presentation), 0);
    const Bytes bytes = ReadFile(whole);
    constexpr size_t kPackSize = 2048;
    const auto cut = [&](const char* name, size_t part) {
        const size_t from = bytes.size() / part / kPackSize * kPackSize;
        return TempFile(name, ByteSpan(bytes).subspan(from));
    };
    const Path sources[] = {whole, cut("third.vob", 3), cut("half.vob", 2)};

    for (const Path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        const Path copy = Convert(Socket::File(source), CopyTo("flashes.mp4"));
        std::vector<double> shown;
        for (const PacketTimes& picture : TimesOf(copy, "v", "-ignore_editlist 1"))
            shown.push_back(picture.presentation);
        std::ranges::sort(shown);
        size_t uneven = 0;
        for (size_t i = 1; i < shown.size(); ++i) uneven += std::abs(shown[i] - shown[i - 1] - 0.04) > 0.001;
        EXPECT_EQ(uneven, 0u);

        // A copy within one picture; MPEG audio's filter bank delays the sound by 481 samples.
        const sync::Presentation copied = sync::Present(copy);
        EXPECT_GE(copied.offsets.size(), 1u) << copied.Describe();
        EXPECT_GE(copied.Earliest(), -0.04) << copied.Describe();
        EXPECT_LE(copied.Latest(), 0.04) << copied.Describe();

        // Re-encoded, within what viewers cannot detect (ITU-R BT.1359): sound at most 45 ms early and 125 ms late.
        for (const char* preset : {"mp4.h264.aac", "ipad.mp4.h264.720p"}) {
            const Path encoded = Convert(Socket::File(source), Socket::Preset(preset, "encoded.mp4"));
            const sync::Presentation presented = sync::Present(encoded);
            EXPECT_GE(presented.offsets.size(), 1u) << preset << presented.Describe();
            EXPECT_GE(presented.Earliest(), -0.045) << preset << presented.Describe();
            EXPECT_LE(presented.Latest(), 0.125) << preset << presented.Describe();
        }
    }
}

TEST(Mpeg2Times, GivesEveryPictureOfAProgramStreamATimeOfItsOwn) {
    SKIP_WITHOUT_CORPUS_FILES("mpegps/10509096_c.mpg");
    const Path copy = Convert(Socket::File(corpus::File("mpegps/10509096_c.mpg")), CopyTo("pictures.mp4"));
    std::vector<double> shown;
    for (const PacketTimes& picture : TimesOf(copy, "v", "-ignore_editlist 1")) shown.push_back(picture.presentation);
    ASSERT_GT(shown.size(), 20u);
    std::ranges::sort(shown);
    // Not a tick of the MP4 time scale apart, as two pictures at one time become.
    EXPECT_EQ(std::ranges::adjacent_find(shown, [](double a, double b) { return b - a < 0.001; }), shown.end());
}

/// An MPEG-1 stream of open groups whose leading B pictures are numbered on from the group before, as one encoder
/// writes them: each group's I picture has temporal_reference 0, its leading B pictures the count of the group before
/// and up, and its other pictures their places after the I picture.
Bytes CountedOnFromTheGroupBefore(Bytes stream) {
    constexpr uint8_t kGroup = 0xB8;
    constexpr uint8_t kPicture = 0x00;
    constexpr int kB = 3;
    int counted = 0;   // The pictures of the group before, as numbered here.
    int pictures = 0;  // Of this group so far.
    int leading = 0;   // The temporal_reference of this group's I picture: the B pictures shown before it.
    bool first = true;
    for (size_t at = 0; at + 6 <= stream.size(); ++at) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) continue;
        if (stream[at + 3] == kGroup) {
            counted = pictures - leading;
            pictures = 0;
            first = true;
        }
        if (stream[at + 3] != kPicture) continue;
        const int reference = stream[at + 4] << 2 | stream[at + 5] >> 6;
        const int type = stream[at + 5] >> 3 & 7;
        if (first) leading = reference;
        int renumbered = reference - leading;
        if (type == kB && reference < leading) renumbered = counted + reference;
        stream[at + 4] = static_cast<uint8_t>(renumbered >> 2);
        stream[at + 5] = static_cast<uint8_t>((renumbered & 3) << 6 | (stream[at + 5] & 0x3F));
        first = false;
        ++pictures;
    }
    return stream;
}

// Such a stream copied bare, each picture shown once a frame after the one before it; and as ffmpeg writes it in a
// program stream that gives its B pictures alone their times (a few of them uneven at its start), with times that
// ffmpeg finds nothing to complain of.
TEST(Mpeg2Times, ShowsLeadingPicturesNumberedFromTheGroupBeforeBeforeTheirIPicture) {
    const Path encoded = referee::Fixture(
        "open-groups.m1v", referee::VideoSource(176, 144, 60) + " -c:v mpeg1video -bf 2 -g 12 -f mpeg1video");
    const Path bare = TempFile("counted-on.m1v", CountedOnFromTheGroupBefore(ReadFile(encoded)));
    const Path copy = Convert(Socket::File(bare), Socket::NewFile("counted-on.ts").Add(Video()));
    const std::vector<PacketTimes> pictures = TimesOf(copy, "v");
    EXPECT_TRUE(DecodingTimesRise(pictures));
    std::vector<double> shown;
    for (const PacketTimes& picture : pictures) shown.push_back(picture.presentation);
    std::ranges::sort(shown);
    ASSERT_EQ(shown.size(), 60u);
    size_t uneven = 0;
    for (size_t i = 1; i < shown.size(); ++i) uneven += std::abs(shown[i] - shown[i - 1] - 0.04) > 0.001;
    EXPECT_EQ(uneven, 0u);
    EXPECT_EQ(referee::Complaints(copy), "");

    const Path packed = TempPath("counted-on.mpg");
    RunOrThrow("ffmpeg -nostdin -v error -y -i " + Quote(bare) + " -c copy " + Quote(packed));
    ASSERT_GT(std::ranges::count(TimesOf(packed, "v"), -1.0, &PacketTimes::presentation), 10);
    for (const char* extension : {".ts", ".mpg"}) {
        SCOPED_TRACE(extension);
        const Path repacked =
            Convert(Socket::File(packed), Socket::NewFile(std::string("counted-on") + extension).Add(Video()));
        EXPECT_TRUE(DecodingTimesRise(TimesOf(repacked, "v")));
        EXPECT_EQ(referee::Complaints(repacked), "");
    }
}

/// The times at which the file's pictures are shown, from its first, as ffprobe reads them.
std::vector<double> ShownFromFirst(const Path& file) {
    std::vector<double> shown;
    for (const PacketTimes& picture : TimesOf(file, "v")) {
        if (picture.presentation >= 0) shown.push_back(picture.presentation);
    }
    std::ranges::sort(shown);
    const double first = shown.empty() ? 0 : shown.front();
    for (double& time : shown) time -= first;
    return shown;
}

// MPEG-2 with two B pictures, four pictures left out, as ffmpeg writes it in a program stream, which gives a time only
// to the first picture that begins in a pack, and in a transport stream copied from that, which leaves I and P
// pictures without one; in open groups and closed, left out at two places of the groups' pattern; and with I and P
// pictures only, and MPEG-1. The copies give every picture the time of ffmpeg's own copy that fills in the times
// (`-fflags +genpts`), whole and stopped by the continue callback at each picture's time from before the gap to after
// it, and ffmpeg decodes them without a word.
TEST(Mpeg2Times, TimesPicturesWithoutTimesOfTheirOwnAcrossAGapWholeAndStopped) {
    constexpr double kPeriod = 0.04;
    const struct {
        const char* name;
        const char* coding;
        std::vector<int> gaps;  // The first of the four pictures left out.
    } codings[] = {
        {"open", "-c:v mpeg2video -bf 2", {30, 31}},
        {"closed", "-c:v mpeg2video -bf 2 -flags +cgop -sc_threshold 1000000000", {30, 31}},
        {"anchors", "-c:v mpeg2video -bf 0", {30}},
        {"mpeg1", "-c:v mpeg1video -bf 2", {30}},
    };
    static double stop = 0;
    for (const auto& coding : codings) {
        for (const int gap : coding.gaps) {
            const std::string name = std::string(coding.name) + "-gap" + std::to_string(gap);
            const Path stamped =
                referee::Fixture(name + ".ts", referee::VideoSource(176, 144, 100) + referee::AudioSource(48000, 2, 4) +
                                                   "-vf \"select='not(between(n\\," + std::to_string(gap) + "\\," +
                                                   std::to_string(gap + 3) + "))'\" -fps_mode passthrough " +
                                                   coding.coding + " -c:a mp2");
            const Path packed = referee::Fixture(name + ".vob", "-i " + Quote(stamped) + " -c copy -f vob");
            const Path repacked = referee::Fixture(name + "-repacked.ts", "-i " + Quote(packed) + " -c copy");
            for (const Path& source : {packed, repacked}) {
                ASSERT_GT(
                    std::ranges::count(TimesOf(source, "v", "-fflags +nofillin"), -1.0, &PacketTimes::presentation), 0);
                const Path filled = TempPath("filled.ts");
                RunOrThrow("ffmpeg -nostdin -v error -y -fflags +genpts -i " + Quote(source) + " -c copy " +
                           Quote(filled));
                const std::vector<double> expected = ShownFromFirst(filled);
                for (const char* extension : {".ts", ".mp4"}) {
                    for (double at = 0; at < 1.7; at = at == 0 ? 1.05 : at + kPeriod) {
                        SCOPED_TRACE(source.filename().string() + " to " + extension +
                                     (at == 0 ? std::string(" whole") : " stopped at " + std::to_string(at)));
                        const Socket output = CopyTo(std::string("stamped") + extension);
                        Job job(Socket::File(source), output);
                        stop = at;
                        Transcoder_setContinueCallback(
                            job.Get(), [](double time, void*) -> KstBool { return stop == 0 || time < stop; }, nullptr);
                        ASSERT_TRUE(job.Run());
                        const Path copy = output.FilePath();
                        EXPECT_EQ(referee::Complaints(copy), "");
                        const std::vector<double> shown = ShownFromFirst(copy);
                        ASSERT_FALSE(shown.empty());
                        ASSERT_LE(shown.size(), expected.size());
                        // Whole, every picture; stopped, at least those shown up to two periods before the stop.
                        if (at == 0) {
                            EXPECT_EQ(shown.size(), expected.size());
                        }
                        const auto before =
                            std::ranges::count_if(expected, [&](double t) { return t < at - 2 * kPeriod; });
                        EXPECT_GE(std::ssize(shown), before);
                        const auto [ours, theirs] = std::ranges::mismatch(
                            shown, expected, [](double a, double b) { return std::abs(a - b) < 1e-3; });
                        EXPECT_EQ(ours, shown.end()) << "shown at " << *ours << ", not at " << *theirs;
                    }
                }
            }
        }
    }
}

/// The pictures that ffmpeg decodes from the file's video.
size_t DecodedPictures(const Path& file) {
    const Bytes text = referee::Ffmpeg("-i " + Quote(file) + " -map 0:v:0 -f framemd5 -");
    const auto lines = Split(std::string(text.begin(), text.end()), '\n');
    return std::ranges::count_if(lines, [](const std::string& line) { return !line.empty() && line[0] != '#'; });
}

// A camera's interlaced H.264, one PES packet for each pair of fields: the second field of a pair is timed half a
// frame after the first. (From the MP4 copy ffmpeg shows the B field pair before the first I frame, which it decodes
// from the source too but does not show; that is the MP4 writer's edit list, not held here.)
TEST(Mpeg2Times, TimesAFieldPairAsOneFrame) {
    SKIP_WITHOUT_CORPUS_FILES("mpegts/Sony_ILCE-7M3_A7M3.m2ts");
    const Path source = corpus::File("mpegts/Sony_ILCE-7M3_A7M3.m2ts");
    const size_t frames = DecodedPictures(source);
    ASSERT_GT(frames, 10u);

    for (const char* name : {"fields.ts", "fields.m2ts"}) {
        const Path copy = Convert(Socket::File(source), CopyTo(name));
        const auto fields = TimesOf(copy, "v");
        EXPECT_TRUE(DecodingTimesRise(fields)) << name;
        EXPECT_EQ(TimesOf(copy, "v", "-fflags +nofillin").size(), fields.size());
        EXPECT_EQ(std::ranges::count(TimesOf(copy, "v", "-fflags +nofillin"), -1.0, &PacketTimes::presentation), 0)
            << name;
        EXPECT_EQ(DecodedPictures(copy), frames) << name;
    }

    const Path copy = Convert(Socket::File(source), Socket::NewFile("fields.mp4").Add(Video()));
    std::vector<double> shown;
    for (const PacketTimes& field : TimesOf(copy, "v", "-ignore_editlist 1")) shown.push_back(field.presentation);
    std::ranges::sort(shown);
    size_t uneven = 0;
    for (size_t i = 1; i < shown.size(); ++i) uneven += std::abs(shown[i] - shown[i - 1] - 0.02) > 0.001;
    EXPECT_EQ(uneven, 0u);
    EXPECT_TRUE(DecodingTimesRise(TimesOf(copy, "v"))) << "fields.mp4";
}

TEST(Mpeg2Times, RepeatsTheProgramTablesOfATransportStreamWithinHalfASecond) {
    const Path copy = Convert(Socket::File(Clip("four.ts", kH264, 4)), CopyTo("tables.ts"));
    const auto packets = TablesAndClock(ReadFile(copy));
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().second);
    double lastTable = packets.front().first;
    double lastClock = lastTable;
    for (const auto& [clock, isTable] : packets) {
        if (clock < 0) continue;
        if (lastTable < 0) lastTable = clock;
        EXPECT_LE(clock - lastTable, 0.5);
        if (isTable) lastTable = clock;
        lastClock = clock;
    }
    EXPECT_GT(lastClock, 3.5);
}

}  // namespace
}  // namespace test
