// Picture and sound in step through copies and transcodes, as ffmpeg presents the results: on clips whose pictures
// flash white and whose sound beeps at the same moments.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>

#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include "support/av_sync.h"
#include "support/job.h"
#include "support/referee.h"
#include "support/transport_timing.h"

namespace test {
namespace {

// A copy keeps each flash within a picture of its beep.
constexpr double kPicture = 0.040;
// ITU-R BT.1359: what viewers do not detect, sound at most 45 ms before the picture and 125 ms after it.
constexpr double kSoundEarliest = -0.045;
constexpr double kSoundLatest = 0.125;

constexpr size_t kTransportPacket = 188;
constexpr const char* kMpeg2OpenOptions = "-c:v mpeg2video -bf 2 -g 12 -b:v 1M -c:a mp2";
constexpr size_t kProgramPack = 2048;  // As ffmpeg writes them for DVD.

sync::Presentation Present(const Path& file) {
    sync::Presentation presentation = sync::Present(file);
    // The clips flash at least three times away from either end.
    EXPECT_GE(presentation.offsets.size(), 2U) << presentation.Describe();
    return presentation;
}

TEST(AvSync, FindsTheSourceInStepAsFfmpegWritesIt) {
    const struct {
        const char* name;
        sync::ClipOptions clip;
        const char* options;
        double soundDelay;
    } kCases[] = {
        {"h264-bf3-25.mp4", {}, "-c:v libx264 -bf 3 -c:a aac", 0},
        {"h264-bf3-2997.mp4", {.rate = "30000/1001", .sampleRate = 44100}, "-c:v libx264 -bf 3 -c:a aac", 0},
        // ffmpeg's MP2 encoder starts the sound's times early by the 481 samples of its filter banks.
        {"mpeg2-open.ts", {}, "-c:v mpeg2video -bf 2 -g 12 -c:a mp2", 0},
        // The measure sees a sound that is late.
        {"late-sound.mp4", {}, "-c:v libx264 -c:a aac -af adelay=100", 0.1},
    };
    for (const auto& source : kCases) {
        SCOPED_TRACE(source.name);
        const Path clip = referee::Fixture(source.name, sync::FlashAndBeepSource(source.clip) + source.options);
        const sync::Presentation presentation = Present(clip);
        EXPECT_GE(presentation.offsets.size(), 3U) << presentation.Describe();
        // Only the encoders' rounding of the onsets.
        EXPECT_NEAR(presentation.Earliest(), source.soundDelay, 0.001) << presentation.Describe();
        EXPECT_NEAR(presentation.Latest(), source.soundDelay, 0.001) << presentation.Describe();
    }
}

// The packets of a system stream from `fraction` of the way in, as a recording that starts late has them.
Path CutAt(const Path& stream, double fraction, size_t packetSize) {
    const Bytes bytes = ReadFile(stream);
    const size_t first = static_cast<size_t>(fraction * static_cast<double>(bytes.size() / packetSize)) * packetSize;
    return TempFile("cut-" + stream.filename().string(), ByteSpan(bytes).subspan(first));
}

Socket CopyTo(std::string_view name) {
    return Socket::NewFile(name).Add(Video()).Add(Audio());
}

// A copy when there is no preset.
struct Output {
    const char* preset;
    const char* file;
    double earliest;
    double latest;

    Socket Make() const { return preset ? Socket::Preset(preset, file) : CopyTo(file); }
    std::string Name() const { return preset ? preset : file; }
};

// Long enough for two flashes away from either end after a cut half way in.
constexpr double kSystemStreamSeconds = 12;

// Transport and program streams, whole and cut, into MP4.
TEST(AvSync, KeepsSystemStreamsInStepInMp4) {
    const struct {
        const char* name;
        const char* options;
        size_t packetSize;
    } kSources[] = {
        {"sync-mpeg2-open.ts", kMpeg2OpenOptions, kTransportPacket},
        {"sync-h264-open.ts", "-c:v libx264 -bf 3 -g 24 -x264-params open-gop=1:repeat-headers=1 -c:a aac",
         kTransportPacket},
        {"sync-mpeg2-open.mpg", "-c:v mpeg2video -bf 2 -g 12 -b:v 1M -c:a mp2 -f vob", kProgramPack},
    };
    const Output kOutputs[] = {
        {nullptr, "copy.mp4", -kPicture, kPicture},
        {KST_PRESET_MP4_H264_AAC, "out.mp4", kSoundEarliest, kSoundLatest},
        {KST_PRESET_IPAD_MP4_H264_720P, "out.mp4", kSoundEarliest, kSoundLatest},
    };
    for (const auto& source : kSources) {
        const Path whole =
            referee::Fixture(source.name, sync::FlashAndBeepSource({.seconds = kSystemStreamSeconds}) + source.options);
        for (const double cut : {0.0, 1.0 / 3, 0.5}) {
            const Path input = cut > 0 ? CutAt(whole, cut, source.packetSize) : whole;
            for (const Output& output : kOutputs) {
                SCOPED_TRACE(std::string(source.name) + " from " + std::to_string(cut) + " to " + output.Name());
                const sync::Presentation presentation = Present(Convert(Socket::File(input), output.Make()));
                EXPECT_GE(presentation.Earliest(), output.earliest) << presentation.Describe();
                EXPECT_LE(presentation.Latest(), output.latest) << presentation.Describe();
            }
        }
    }
}

// Sound that loses 0.6 s at 6.2 s, as after lost packets, with the times of what is left kept. Coded again, it keeps
// the gap as silence, so that every beep stays within a picture of where it was on its flash; ffmpeg's own transcode
// does the same.
TEST(AvSync, KeepsAGapInTheSoundWhenItIsCodedAgain) {
    const std::string gap = "-af aselect='not(between(t\\,6.2\\,6.8))' ";
    const Path source = referee::Fixture(
        "sync-gap.ts", sync::FlashAndBeepSource({.seconds = kSystemStreamSeconds}) + gap + kMpeg2OpenOptions);
    // The same with H.264 and AAC, whose decoder is another.
    const Path aac = referee::Fixture("sync-gap-aac.ts", sync::FlashAndBeepSource({.seconds = kSystemStreamSeconds}) +
                                                             gap + "-c:v libx264 -bf 3 -g 24 -c:a aac");
    const Output kOutputs[] = {
        {nullptr, "copy.mp4", -kPicture, kPicture},
        {KST_PRESET_MP4_H264_AAC, "out.mp4", kSoundEarliest, kSoundLatest},
        {KST_PRESET_WIFI_WIDE_H264_640X360_30P_600K_AAC_96K, "out.mp4", kSoundEarliest, kSoundLatest},
        {KST_PRESET_DVD_PAL_4X3_MP2, "out.mpg", kSoundEarliest, kSoundLatest},
        {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, "out.webm", kSoundEarliest, kSoundLatest},
    };
    // And the whole clip with one packet in a hundred lost at random, but for its tables, coded again.
    const Path whole =
        referee::Fixture("sync-mpeg2-open.ts",
                         sync::FlashAndBeepSource({.seconds = kSystemStreamSeconds}) + std::string(kMpeg2OpenOptions));
    const Bytes complete = ReadFile(whole);
    Bytes damaged;
    std::mt19937 random(49);
    for (size_t at = 0; at + kTransportPacket <= complete.size(); at += kTransportPacket) {
        const int pid = (complete[at + 1] & 0x1F) << 8 | complete[at + 2];
        const bool table = pid == 0 || pid == 0x1000;
        if (table || random() % 100 != 0)
            damaged.insert(damaged.end(), &complete[at], &complete[at] + kTransportPacket);
    }
    const Path lossy = TempFile("lossy.ts", damaged);

    for (const auto& [input, stream] :
         {std::pair(source, ReadFile(source)), std::pair(aac, ReadFile(aac)), std::pair(lossy, damaged)}) {
        for (const Output& output : kOutputs) {
            if (input == lossy && !output.preset) continue;
            for (const bool pushed : {false, true}) {
                SCOPED_TRACE(input.filename().string() + " to " + output.Name() + (pushed ? " pushed" : ""));
                const Socket target = output.Make();
                if (pushed) {
                    Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), target);
                    ASSERT_TRUE(job.Open());
                    job.Push(Cut(stream, 4096));
                } else {
                    Convert(Socket::File(input), target);
                }
                const sync::Presentation presentation = Present(target.FilePath());
                // A flash every two seconds but at the start, each with its beep.
                EXPECT_EQ(presentation.offsets.size(), 5U) << presentation.Describe();
                EXPECT_GE(presentation.Earliest(), output.earliest) << presentation.Describe();
                EXPECT_LE(presentation.Latest(), output.latest) << presentation.Describe();
                EXPECT_LE(presentation.Latest() - presentation.Earliest(), kPicture) << presentation.Describe();
            }
        }
    }
}

// How long the first video stream lasts as ffmpeg shows it: from its first picture to the end of its last.
double PictureSeconds(const Path& file) {
    const auto frames = referee::Probe(file, "-select_streams v:0 -show_entries frame=pts_time,pkt_duration_time");
    double first = 1e9;
    double end = 0;
    for (const auto& frame : frames) {
        if (!frame.contains("pts_time") || frame.at("pts_time") == "N/A") continue;
        const double start = std::stod(frame.at("pts_time"));
        const double duration = frame.contains("pkt_duration_time") && frame.at("pkt_duration_time") != "N/A"
                                    ? std::stod(frame.at("pkt_duration_time"))
                                    : 0;
        first = std::min(first, start);
        end = std::max(end, start + duration);
    }
    return end - first;
}

// Flash-and-beep sources whose times do something at an edge, coded again through one preset of each family of
// outputs. Every beep stays on its flash, give or take a picture, and the pictures last as long as the source's.
TEST(AvSync, KeepsReencodingsInStepAcrossLateStampsAJoinAndALongLastPicture) {
    const std::string mpeg2 = sync::FlashAndBeepSource({.seconds = 20}) + kMpeg2OpenOptions;
    const Path onTime = referee::Fixture("sync-edges-on-time.ts", mpeg2);
    const Path part =
        referee::Fixture("sync-edges-part.ts",
                         sync::FlashAndBeepSource({.seconds = kSystemStreamSeconds}) + "-c:v libx264 -g 50 -c:a aac");
    const Bytes partBytes = ReadFile(part);
    Bytes joined = partBytes;
    joined.insert(joined.end(), partBytes.begin(), partBytes.end());
    std::vector<int> run(23);
    std::iota(run.begin(), run.end(), 100);
    const struct {
        const char* name;
        Path file;
        double pictureSeconds;
        bool pushed = false;
    } kSources[] = {
        // Two PES packets of sound, the 80th and the 160th, stamped 100 ms late, the others on time.
        {"late stamps", TempFile("late-stamps.ts", DelaySoundStamps(ReadFile(onTime), {80, 160}, 9000)), 20},
        // 23 packets one after the other 15 ms late.
        {"a late run", TempFile("late-run.ts", DelaySoundStamps(ReadFile(onTime), run, 1350)), 20},
        // Two recordings joined by cat: the clock starts again at the second.
        {"a join", TempFile("joined.ts", joined), 2 * kSystemStreamSeconds},
        {"a join pushed", TempFile("joined.ts", joined), 2 * kSystemStreamSeconds, true},
        // Two pictures a second, the last of which lasts as long as the others.
        {"a long last picture",
         referee::Fixture("sync-edges-2fps.mp4",
                          sync::FlashAndBeepSource({.seconds = 5, .rate = "2"}) + "-c:v libx264 -c:a aac"),
         5},
    };
    // Each encoder's delay is skipped by an edit list, or counted in the times of a system stream; Vorbis's blocks are
    // timed from their first sample. The presets at 25 pictures a second show each flash on its own picture; the one
    // at 29.97 moves them by up to a picture.
    const struct {
        const char* preset;
        const char* file;
        double picture;
        bool sameRate = true;
    } kOutputs[] = {
        {KST_PRESET_IPHONE_MP4_H264_480P, "out.mp4", 1 / 25.0},
        {KST_PRESET_DVD_PAL_4X3_MP2, "out.mpg", 1 / 25.0},
        {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, "out.webm", 1 / 25.0},
        {KST_PRESET_CELLULAR_H264_400X300_30P_400K_AAC_40K, "out.ts", 1001 / 30000.0, false},
    };
    for (const auto& source : kSources) {
        for (const auto& output : kOutputs) {
            SCOPED_TRACE(std::string(source.name) + " to " + output.preset);
            const Socket target = Socket::Preset(output.preset, output.file);
            if (source.pushed) {
                Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), target);
                ASSERT_TRUE(job.Open());
                job.Push(Cut(ReadFile(source.file), 4096));
            } else {
                Convert(Socket::File(source.file), target);
            }
            const sync::Presentation presentation = sync::Present(target.FilePath(), /*ownTimes=*/true);
            EXPECT_GE(presentation.offsets.size(), 2U) << presentation.Describe();
            EXPECT_GE(presentation.Earliest(), -output.picture) << presentation.Describe();
            EXPECT_LE(presentation.Latest(), output.picture) << presentation.Describe();
            // And all by the same delay.
            EXPECT_LE(presentation.Latest() - presentation.Earliest(),
                      output.sameRate ? output.picture / 2 : output.picture)
                << presentation.Describe();
            // ffprobe rounds the times to microseconds.
            EXPECT_NEAR(PictureSeconds(target.FilePath()), source.pictureSeconds, output.picture + 1e-5);
        }
    }

    // The sound with late stamps alone, coded again, is as long as the source's, but for a frame of MPEG audio.
    const Path sound = Convert(Socket::File(kSources[0].file), Socket::Preset(KST_PRESET_MP2_DVD, "sound.mp2"));
    constexpr auto kMono = "-ac 1 -ar 48000";
    const double ours = static_cast<double>(referee::DecodeAudio(sound, kMono).size());
    const double theirs = static_cast<double>(referee::DecodeAudio(onTime, kMono).size());
    EXPECT_NEAR(ours, theirs, 1152);
}

// A job stopped at its first or its second step leaves a short file whose tracks start together, wherever the source's
// clock starts.
TEST(AvSync, StartsBothTracksTogetherWhenStoppedAtOnce) {
    const struct {
        const char* name;
        const char* options;
    } kSources[] = {
        {"stop-at-1.4.ts", ""},
        {"stop-at-3601.4.ts", "-output_ts_offset 3600"},
    };
    // The sound's packets begin before its presentation by the encoder's priming, which the file's times count.
    const struct {
        const char* preset;
        const char* file;
        double priming;
    } kOutputs[] = {
        {KST_PRESET_IPHONE_MP4_H264_480P, "out.mp4", 2048.0 / 48000},
        {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, "out.webm", 0},
        {KST_PRESET_CELLULAR_H264_400X300_30P_400K_AAC_40K, "out.ts", 2048.0 / 22050},
    };
    for (const auto& source : kSources) {
        const Path clip = referee::Fixture(
            source.name, sync::FlashAndBeepSource({.seconds = 4}) + kMpeg2OpenOptions + " " + source.options);
        for (const auto& [preset, file, priming] : kOutputs) {
            for (int steps : {1, 2}) {
                SCOPED_TRACE(std::string(source.name) + " to " + preset + ", stopped at step " + std::to_string(steps));
                const Socket target = Socket::Preset(preset, file);
                Job job(Socket::File(clip), target);
                Transcoder_setContinueCallback(
                    job.Get(), [](double, void* left) -> KstBool { return --*static_cast<int*>(left) > 0; }, &steps);
                ASSERT_TRUE(job.Run());
                EXPECT_EQ(referee::Complaints(target.FilePath()), "");
                // The span of each track's packets, on the file's own time line.
                std::map<std::string, std::pair<double, double>> spans;
                for (const auto& packet :
                     referee::Probe(target.FilePath(), "-show_entries packet=codec_type,pts_time,duration_time")) {
                    const std::string& type = packet.at("codec_type");
                    if (packet.at("pts_time") == "N/A" || (type != "audio" && type != "video")) continue;
                    const double start = std::stod(packet.at("pts_time"));
                    const double end =
                        start + (packet.at("duration_time") == "N/A" ? 0 : std::stod(packet.at("duration_time")));
                    auto [span, added] = spans.try_emplace(type, start, end);
                    span->second = {std::min(span->second.first, start), std::max(span->second.second, end)};
                }
                ASSERT_EQ(spans.size(), 2U);
                const auto& [audio, video] = std::pair(spans.at("audio"), spans.at("video"));
                // A step moves one packet: a picture, or a PES packet of sound of a few frames.
                EXPECT_LT(std::max(audio.second, video.second) - std::min(audio.first, video.first), 0.5);
                EXPECT_NEAR(audio.first + priming, video.first, 0.1);
            }
        }
    }
}

// MP4 files as ffmpeg writes them, with edit lists that skip the B-picture delay and the sound's priming.
TEST(AvSync, KeepsMp4InStep) {
    const struct {
        const char* name;
        sync::ClipOptions clip;
    } kSources[] = {
        {"sync-h264-25.mp4", {.seconds = 6}},
        {"sync-h264-2997.mp4", {.seconds = 6, .rate = "30000/1001", .sampleRate = 44100}},
    };
    const Output kOutputs[] = {
        {nullptr, "copy.mp4", -kPicture, kPicture},
        {nullptr, "copy.ts", -kPicture, kPicture},
        {KST_PRESET_MP4_H264_AAC, "out.mp4", kSoundEarliest, kSoundLatest},
        {KST_PRESET_DVD_PAL_4X3_MP2, "out.mpg", kSoundEarliest, kSoundLatest},
        {KST_PRESET_HDV_M2T_720P_25P, "out.m2t", kSoundEarliest, kSoundLatest},
        {KST_PRESET_BDAV_H264_1280X720_50P_PCM, "out.m2ts", kSoundEarliest, kSoundLatest},
    };
    for (const auto& source : kSources) {
        const Path input =
            referee::Fixture(source.name, sync::FlashAndBeepSource(source.clip) + "-c:v libx264 -bf 3 -c:a aac");
        for (const Output& output : kOutputs) {
            SCOPED_TRACE(std::string(source.name) + " to " + output.Name());
            const sync::Presentation presentation = Present(Convert(Socket::File(input), output.Make()));
            EXPECT_GE(presentation.Earliest(), output.earliest) << presentation.Describe();
            EXPECT_LE(presentation.Latest(), output.latest) << presentation.Describe();
        }
    }
}

// From a start position, re-encoded, the flashes come where ffmpeg's "-ss" puts them, in step with their beeps; a copy
// (as mp4.h264.aac makes of this file) starts at a key frame before it, in step. The presets that re-encode decode the
// sound's priming and the pictures before the presentation, and cut them off. So too where the file's edit lists begin
// the presentation at that position, as in ffmpeg's copy of the file from it, which keeps the samples from the key
// frame before it: re-encoded, it shows the pictures and the sound that ffmpeg shows of it.
TEST(AvSync, KeepsMp4InStepFromAStartPosition) {
    constexpr double kStart = 1.0;
    const Path input =
        referee::Fixture("sync-h264-25.mp4", sync::FlashAndBeepSource({.seconds = 6}) + "-c:v libx264 -bf 3 -c:a aac");
    const Path theirs = referee::Fixture(
        "sync-h264-25-late.mp4", "-ss " + std::to_string(kStart) + " -i " + Quote(input) + " -c:v libx264 -c:a aac");
    const Path edited = referee::Fixture("sync-h264-25-edited.mp4",
                                         "-ss " + std::to_string(kStart) + " -i " + Quote(input) + " -c copy");
    const sync::Presentation expected = Present(theirs);
    const Output kOutputs[] = {
        {nullptr, "copy.mp4", -kPicture, kPicture},
        {KST_PRESET_MP4_H264_AAC, "out.mp4", -kPicture, kPicture},
        {KST_PRESET_DVD_PAL_4X3_MP2, "out.mpg", kSoundEarliest, kSoundLatest},
        {KST_PRESET_BDAV_H264_1280X720_50P_PCM, "out.m2ts", kSoundEarliest, kSoundLatest},
    };
    const struct {
        const char* name;
        Socket source;
    } kInputs[] = {
        {"from a start position", Socket::File(input).StartAt(kStart)},
        {"from its edit lists' start", Socket::File(edited)},
    };
    for (const auto& source : kInputs) {
        for (const Output& output : kOutputs) {
            SCOPED_TRACE(std::string(source.name) + " to " + output.Name());
            const Path converted = Convert(source.source, output.Make());
            const sync::Presentation presentation = Present(converted);
            EXPECT_GE(presentation.Earliest(), output.earliest) << presentation.Describe();
            EXPECT_LE(presentation.Latest(), output.latest) << presentation.Describe();
            if (output.earliest == -kPicture) continue;
            ASSERT_EQ(presentation.flashes.size(), expected.flashes.size()) << presentation.Describe();
            for (size_t flash = 0; flash < expected.flashes.size(); ++flash) {
                EXPECT_NEAR(presentation.flashes[flash], expected.flashes[flash], kPicture) << presentation.Describe();
            }
            // ffprobe rounds the times to microseconds.
            EXPECT_NEAR(PictureSeconds(converted), PictureSeconds(theirs), kPicture + 1e-5);
        }
    }
}

// ISO/IEC 13818-1, 2.4.3.7: `stream` with the PTS of every sound PES packet but the first moved by a uniform draw
// within 20 ms either way, from `seed`, in the order of the file.
Bytes WithSoundStampsJittered(ByteSpan stream, uint32_t seed) {
    constexpr size_t kPacket = 188;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> shift(-0.020, 0.020);
    Bytes bytes(stream.begin(), stream.end());
    bool first = true;
    for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
        if ((bytes[at + 1] & 0x40) == 0) continue;  // payload_unit_start_indicator
        const size_t pes = at + 4 + ((bytes[at + 3] & 0x20) != 0 ? 1 + bytes[at + 4] : 0);
        if (pes + 14 > at + kPacket || bytes[pes] != 0 || bytes[pes + 1] != 0 || bytes[pes + 2] != 1) continue;
        if ((bytes[pes + 3] & 0xE0) != 0xC0 || (bytes[pes + 7] & 0x80) == 0) continue;  // MPEG audio, with a PTS
        const double delta = shift(random);
        if (std::exchange(first, false)) continue;
        uint8_t* field = &bytes[pes + 9];
        int64_t pts = int64_t{field[0] >> 1 & 7} << 30 | int64_t{field[1]} << 22 | int64_t{field[2] >> 1} << 15 |
                      int64_t{field[3]} << 7 | field[4] >> 1;
        pts = (pts + std::llround(delta * 90000)) & ((int64_t{1} << 33) - 1);
        field[0] = static_cast<uint8_t>((field[0] & 0xF1) | (pts >> 29 & 0x0E));
        field[1] = static_cast<uint8_t>(pts >> 22);
        field[2] = static_cast<uint8_t>(pts >> 14 | 1);
        field[3] = static_cast<uint8_t>(pts >> 7);
        field[4] = static_cast<uint8_t>(pts << 1 | 1);
    }
    return bytes;
}

// A transport stream of MPEG-2 video and pink noise in MP2, and the same with its sound stamps jittered from `seed`.
std::pair<Path, Path> CleanAndJitteredStreams(uint32_t seed = 7) {
    const std::string source =
        "-f lavfi -i testsrc2=size=176x144:rate=25:duration=10 -f lavfi -i "
        "anoisesrc=d=10:c=pink:r=48000:a=0.3:seed=1 -ac 1 -c:v mpeg2video -c:a mp2 -b:a 256k -f mpegts";
    const Path clean = referee::Fixture("jitter-clean.ts", source);
    return {clean, TempFile("jitter-" + std::to_string(seed) + ".ts", WithSoundStampsJittered(ReadFile(clean), seed))};
}

// Stamps that scatter around the sound's line are jitter, whatever their pattern: the sound coded again is what the
// clean stream gives.
TEST(AvSync, SoundCodedAgainDoesNotChaseStampsThatJitterBy20Ms) {
    for (const char* preset : {KST_PRESET_MP2_DVD, KST_PRESET_IPHONE_MP4_H264_480P}) {
        SCOPED_TRACE(preset);
        const std::string name = std::string(preset) + (std::string_view(preset).starts_with("mp2") ? ".mp2" : ".mp4");
        const Path clean = CleanAndJitteredStreams().first;
        const auto expected = referee::DecodeAudio(Convert(Socket::File(clean), Socket::Preset(preset, "c" + name)));
        for (const uint32_t seed : {7U, 1U, 2U, 3U}) {
            const Path jittered = CleanAndJitteredStreams(seed).second;
            // The packets' times are still in order, where they begin (ffprobe gives the frames after a PES
            // packet's first no place of their own).
            std::vector<double> starts;
            for (const auto& packet : referee::Probe(jittered, "-select_streams a -show_entries packet=pos,pts_time")) {
                if (packet.at("pos") != "N/A") starts.push_back(std::stod(packet.at("pts_time")));
            }
            ASSERT_GT(starts.size(), 100U) << seed;
            ASSERT_TRUE(std::ranges::is_sorted(starts)) << seed;
            const auto actual =
                referee::DecodeAudio(Convert(Socket::File(jittered), Socket::Preset(preset, "j" + name)));
            EXPECT_EQ(actual.size(), expected.size()) << seed;
            EXPECT_TRUE(actual == expected) << seed;
        }
    }
}

// Sound pulled from a pushed transport stream follows what was pushed closely where its times keep to the line, and is
// held after a departure no longer than the rule for telling jitter from a gap needs.
TEST(AvSync, PushedSystemStreamsSoundIsPulledCloseBehindWhatWasPushed) {
    const auto [clean, jittered] = CleanAndJitteredStreams();
    // Without departures the mean lag (0.27 s here) is the reader's and the coders': the multiplexer's interleaving,
    // the PES packet that ends the one before, a frame staged, the encoder's delay. Jitter adds the wait for the stamps
    // after each departure, not the 2 s that a departure may be held for.
    for (const auto& [input, longestMean] : {std::pair{clean, 0.3}, std::pair{jittered, 0.45}}) {
        SCOPED_TRACE(input.filename().string());
        // Where the sound of each PES packet ends, and the byte from which the next one starts.
        std::vector<std::pair<size_t, double>> soundEnds;
        double end = -1;
        for (const auto& frame :
             referee::Probe(input, "-select_streams a -show_entries packet=pos,pts_time,duration_time")) {
            if (frame.at("pos") != "N/A" && end >= 0) soundEnds.emplace_back(std::stoul(frame.at("pos")), end);
            end = std::stod(frame.at("pts_time")) + std::stod(frame.at("duration_time"));
        }
        ASSERT_GT(soundEnds.size(), 20U);

        Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS),
                Socket::Bare().Add(Audio(KST_STREAM_TYPE_MPEG_AUDIO).Bitrate(192000)));
        ASSERT_TRUE(job.Open());
        const Bytes bytes = ReadFile(input);
        std::vector<double> lags;
        double pulledEnd = -1;
        size_t known = 0;
        for (size_t pushed = 0; pushed < bytes.size();) {
            const size_t size = std::min<size_t>(4096, bytes.size() - pushed);
            const std::vector<Packet> pulled =
                job.Push({{.data = Bytes(&bytes[pushed], &bytes[pushed] + size)}}, 0, false);
            pushed += size;
            if (!pulled.empty()) pulledEnd = pulled.back().startTime + 1152.0 / 48000;
            while (known < soundEnds.size() && soundEnds[known].first <= pushed) ++known;
            if (pulledEnd >= 0 && known > 0) lags.push_back(soundEnds[known - 1].second - pulledEnd);
        }
        ASSERT_FALSE(lags.empty());
        const double mean = std::accumulate(lags.begin(), lags.end(), 0.0) / static_cast<double>(lags.size());
        EXPECT_LE(mean, longestMean);
    }
}

}  // namespace
}  // namespace test
