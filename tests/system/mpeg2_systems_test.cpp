// MPEG program and transport streams through the transcoder.
#include <gmock/gmock.h>
#include <kestrune/components.h>
#include <kestrune/presets.h>
#include <numeric>

#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

const std::string kH264Aac = "-c:v libx264 -preset veryfast -g 12 -c:a aac";

Path Clip(const std::string& name, const std::string& options, int seconds = 2) {
    return referee::Fixture(name, referee::VideoSource(176, 144, 25 * seconds) + " " +
                                      referee::AudioSource(48000, 2, seconds) + " " + options);
}

Socket CopyTo(std::string_view name) {
    return Socket::NewFile(name).Add(Video()).Add(Audio());
}

// As stored, or with `edited` as ffmpeg presents them, by the edit lists of an MP4 file.
std::vector<double> Times(const Path& file, const std::string& stream, bool edited = false) {
    std::vector<double> times;
    const std::string options = edited ? "" : "-ignore_editlist 1 ";
    for (const auto& packet : referee::Probe(file, options + "-select_streams " + stream + " -show_packets")) {
        if (packet.contains("pts_time")) times.push_back(std::stod(packet.at("pts_time")));
    }
    return times;
}

void ExpectSameMedia(const Path& copy, const Path& source) {
    const std::string unedited = source.extension() == ".mp4" ? "-ignore_editlist 1" : "";
    EXPECT_EQ(referee::Complaints(copy), "");
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(copy), referee::DecodeVideo(source)));
    EXPECT_TRUE(SameBytes(AsBytes(referee::DecodeAudio(copy)), AsBytes(referee::DecodeAudio(source, "", unedited))));
}

TEST(Mpeg2Systems, CopiesMp4IntoATransportStream) {
    const Path source = Clip("h264.mp4", kH264Aac);
    const Path copy = Convert(Socket::File(source), CopyTo("copy.ts"));
    ExpectSameMedia(copy, source);
    // The picture and the sound keep the places that the MP4 file's edit lists give them: all moved alike, by the
    // writer's 0.3 s and by as much as the edits place before 0.
    const double move = Times(copy, "a").at(0) - Times(source, "a", true).at(0);
    EXPECT_GE(move, 0.3);
    for (const char* stream : {"v", "a"}) {
        auto expected = Times(source, stream, true);
        for (double& time : expected) time += move;
        EXPECT_THAT(Times(copy, stream), testing::Pointwise(testing::DoubleNear(2e-5), expected));
    }
}

TEST(Mpeg2Systems, CopiesBetweenAllForms) {
    const Path source = Clip("mpeg2.ts", "-c:v mpeg2video -bf 2 -c:a ac3");
    const Path program = Convert(Socket::File(source), CopyTo("copy.vob").Type(KST_STREAM_TYPE_MPEG_PS));
    ExpectSameMedia(program, source);
    const Path bluRay = Convert(Socket::File(source),
                                CopyTo("copy.m2ts").Type(KST_STREAM_TYPE_MPEG_TS, KST_STREAM_SUBTYPE_MPEG_TS_BDAV));
    ExpectSameMedia(bluRay, source);
    EXPECT_EQ(referee::Probe(bluRay).at(0).at("id"), "0x1011");
    ExpectSameMedia(Convert(Socket::File(program), CopyTo("back.ts")), source);

    const Path mpeg1 = Clip("mpeg1.mpg", "-c:v mpeg1video -bf 2 -c:a mp2");
    const Socket system = CopyTo("copy.mpg").Type(KST_STREAM_TYPE_MPEG_PS, KST_STREAM_SUBTYPE_MPEG1_SYSTEM);
    ExpectSameMedia(Convert(Socket::File(mpeg1), system), mpeg1);
    EXPECT_EQ(ReadFile(system.FilePath()).at(4) >> 4, 0b0010);  // The mark of an MPEG-1 pack header.
}

TEST(Mpeg2Systems, CopiesAudioThatStartsTwentySecondsLate) {
    const Path source = referee::Fixture(
        "late.ts", referee::VideoSource(176, 144, 550) + " -itsoffset 20 " + referee::AudioSource(48000, 2, 2) +
                       " -c:v mpeg2video -g 1 -q:v 1 -qmin 1 -vf noise=alls=20 -c:a mp2");
    const Path copy = Convert(Socket::File(source), CopyTo("late.ts"));
    const std::string patient = "-analyzeduration 60M -probesize 60M";
    EXPECT_EQ(referee::DecodeAudio(copy, "", patient), referee::DecodeAudio(source, "", patient));
    EXPECT_EQ(Times(copy, "v").size(), 550u);
}

TEST(Mpeg2Systems, StartsNearTheTimeAskedFor) {
    const Path source = Clip("ten.ts", kH264Aac, 10);
    EXPECT_NEAR(StreamInfo_duration(Probe(source).PinAt(0).Info()), 10, 1);
    const auto frames = PullAll(Socket::File(source).StartAt(6), Video());
    EXPECT_NEAR(frames.size() / 25.0, 4, 0.6 + 0.48);
    EXPECT_TRUE(frames.at(0).flags & KST_SAMPLE_KEY_FRAME);
}

// ISO/IEC 13818-1, 2.4.3.7: each stream lasts from its first PTS to its last, and its last frame, or for sound the
// frames that its last PES packets carry; sources whose sound ends before the pictures, and video whose headers give
// no picture rate, which its times give.
struct DurationCase {
    const char* name;
    const char* options;  ///< ffmpeg's, after the pictures and the sound.
    double pictureSeconds;
    double soundSeconds;
};

void PrintTo(const DurationCase& row, std::ostream* out) {
    *out << row.name;
}

const DurationCase kDurationCases[] = {
    {"short-sound.vob", "-c:v mpeg2video -c:a mp2 -f vob", 6, 3},
    {"short-sound.mpg", "-c:v mpeg1video -c:a mp2 -f mpeg", 6, 2.5},
    {"short-sound.ts", "-c:v libx264 -preset veryfast -c:a aac", 10, 8},
    {"mpeg4.ts", "-c:v mpeg4 -bf 2 -c:a libmp3lame", 10, 10},
    // Three AC-3 frames in one PES packet, of one time.
    {"one-packet-sound.vob", "-c:v mpeg2video -c:a ac3 -b:a 96k -f vob", 0.12, 0.1},
};

class Mpeg2Durations : public testing::TestWithParam<DurationCase> {};

double Ratio(const std::string& text) {
    const size_t slash = text.find('/');
    return std::stod(text) / (slash == std::string::npos ? 1 : std::stod(text.substr(slash + 1)));
}

TEST_P(Mpeg2Durations, AreEachStreamsOwnAsFfmpegGivesThem) {
    const DurationCase& row = GetParam();
    constexpr int kSampleRate = 44100;
    const Path source =
        referee::Fixture(row.name, referee::VideoSource(176, 144, static_cast<int>(25 * row.pictureSeconds)) + " " +
                                       referee::AudioSource(kSampleRate, 1, row.soundSeconds) + " " + row.options);
    std::map<std::string, referee::Record> expected;
    for (auto& stream : referee::Probe(source)) expected[stream.at("codec_type")] = std::move(stream);
    // ffprobe ends sound one frame after its last PTS, though the last PES packet may hold a dozen; ffmpeg decodes
    // them all.
    const double sound = static_cast<double>(referee::DecodeAudio(source).size()) / kSampleRate;
    ASSERT_NEAR(sound, row.soundSeconds, 0.1);

    const Socket probed = Probe(source);
    ASSERT_EQ(probed.PinCount(), 2);
    for (int32_t i = 0; i < probed.PinCount(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        const KstStreamInfo* info = probed.PinAt(i).Info();
        if (StreamInfo_mediaType(info) == KST_MEDIA_TYPE_VIDEO) {
            const double pictures = std::stod(expected.at("video").at("duration"));
            EXPECT_NEAR(StreamInfo_duration(info), pictures, pictures * 0.02);
            const double rate = Ratio(expected.at("video").at("avg_frame_rate"));
            EXPECT_NEAR(VideoStreamInfo_frameRate(info), rate, rate * 0.005);
        } else {
            EXPECT_NEAR(StreamInfo_duration(info), sound, sound * 0.02);
            // ADTS states no bit rate: the payload's bytes over the duration give it.
            const double bitRate = std::stod(expected.at("audio").at("bit_rate"));
            EXPECT_NEAR(StreamInfo_bitrate(info), bitRate, bitRate * 0.1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Mpeg2Durations, testing::ValuesIn(kDurationCases), [](const auto& row) {
    std::string name = row.param.name;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// ADTS states no rate, so the bytes of the stream give it. Pictures of high rate leave a fraction of a second of sound
// in the first megabyte, and this sound codes its loud start at many times the rate of the silence after it.
TEST(Mpeg2Systems, GivesAacTheRateOfItsBytesBehindPicturesOfAHighRate) {
    const std::string loudThenQuiet =
        "-f lavfi -i \"aevalsrc='if(lt(t,0.6),0.6*(random(0)*2-1),0)|"
        "if(lt(t,0.6),0.6*(random(1)*2-1),0)':s=48000\" ";
    const Path source = referee::Fixture(
        "aac-behind-pictures.ts", "-f lavfi -i testsrc2=size=160x120:rate=25,noise=alls=100:allf=t " + loudThenQuiet +
                                      "-t 4 -c:v libx264 -preset ultrafast -qp 0 -c:a aac");
    // The rate of the stream as ADTS: its bytes over the time that its frames last.
    const Bytes adts = referee::Ffmpeg("-i " + Quote(source) + " -map 0:a -c copy -f adts -");
    const auto frames = referee::Probe(source, "-show_entries packet=pts_time -select_streams a");
    ASSERT_GT(frames.size(), 100u);
    const double expected =
        8.0 * static_cast<double>(adts.size()) / (static_cast<double>(frames.size()) * 1024 / 48000);

    const Socket probed = Probe(source);
    ASSERT_EQ(probed.PinCount(), 2);
    const KstStreamInfo* sound = probed.PinAt(1).Info();
    ASSERT_EQ(StreamInfo_streamType(sound), KST_STREAM_TYPE_AAC);
    EXPECT_NEAR(StreamInfo_bitrate(sound), expected, expected * 0.02);
}

// A start position in the last tenth of a second, or after the sound has ended, copies the pictures from the key
// frame before it, as ffmpeg's -ss does; a track that has ended starts empty.
TEST(Mpeg2Systems, CopiesFromTheLastTenthOfASecondAndAfterTheSoundHasEnded) {
    const struct {
        const char* codecs;
        std::vector<double> starts;
        bool soundEnded = false;
    } kRows[] = {
        {"-c:v mpeg4 -bf 2 -g 50 -c:a libmp3lame", {9.9, 9.95, 9.99}},
        {"-c:v libx264 -bf 3 -g 50 -c:a aac", {9.9, 9.95, 9.99}},
        {"-c:v libx264 -bf 3 -g 50 -c:a aac -af atrim=end=8", {8.5, 9.5}, true},
    };
    for (const auto& row : kRows) {
        const Path source = Clip("end" + std::to_string(&row - kRows) + ".ts", row.codecs, 10);
        std::vector<double> keys;
        for (const auto& frame : referee::Probe(source, "-select_streams v -show_frames")) {
            if (frame.at("key_frame") == "1") keys.push_back(std::stod(frame.at("pts_time")));
        }
        const std::vector<double> shown = Times(source, "v");
        ASSERT_EQ(shown.size(), 250u);
        const double first = *std::ranges::min_element(shown);
        for (const double start : row.starts) {
            SCOPED_TRACE(std::string(row.codecs) + " from " + std::to_string(start));
            double key = first;
            for (const double time : keys) key = time <= first + start + 1e-3 ? std::max(key, time) : key;
            const auto later = std::ranges::count_if(shown, [&](double time) { return time >= key - 1e-3; });
            // B pictures of an open group that follow the key frame but are shown before it keep their times, which
            // a player passes over.
            const Path copy = Convert(Socket::File(source).StartAt(start), CopyTo("end.ts"));
            const auto packets = referee::Probe(copy, "-select_streams v -show_packets");
            ASSERT_FALSE(packets.empty());
            EXPECT_TRUE(packets.front().at("flags").starts_with('K'));
            const double copiedKey = std::stod(packets.front().at("pts_time"));
            const auto shownFromKey = [&](const auto& packet) {
                return std::stod(packet.at("pts_time")) >= copiedKey - 1e-3;
            };
            EXPECT_EQ(std::ranges::count_if(packets, shownFromKey), later);
            EXPECT_EQ(Times(copy, "a").empty(), row.soundEnded);
        }
    }
}

/// The source's transport packets without those of `pid`, as a broadcast service whose table lists a sound that it
/// never sends.
Path WithoutPid(const Path& source, std::string_view name, int pid) {
    constexpr size_t kPacketSize = 188;
    const Bytes bytes = ReadFile(source);
    Bytes kept;
    for (size_t at = 0; at + kPacketSize <= bytes.size(); at += kPacketSize) {
        if (((bytes[at + 1] & 0x1F) << 8 | bytes[at + 2]) == pid) continue;
        kept.insert(kept.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    bytes.begin() + static_cast<ptrdiff_t>(at + kPacketSize));
    }
    return TempFile(name, kept);
}

// ffmpeg warns of such a stream and converts the others; it is not described, and the streams after it keep their
// places.
TEST(Mpeg2Systems, LeavesOutAListedStreamOfWhichNothingComes) {
    const Path one = Clip("one-sound.ts", kH264Aac, 4);
    const Path two = referee::Fixture(
        "two-sounds.ts", referee::VideoSource(176, 144, 100) + " " + referee::AudioSource(48000, 2, 4) + " " +
                             referee::AudioSource(44100, 1, 4) + " -map 0 -map 1 -map 2 " + kH264Aac);
    // ffmpeg numbers the PIDs of its streams from 0x100.
    for (const auto& [source, soundsLeft] :
         {std::pair(WithoutPid(one, "silent.ts", 0x101), 0), std::pair(WithoutPid(two, "silent-first.ts", 0x101), 1)}) {
        SCOPED_TRACE(source.filename().string());
        const Socket probed = Probe(source);
        int sounds = 0;
        for (int32_t i = 0; i < probed.PinCount(); ++i) {
            const Pin pin = probed.PinAt(i);
            if (StreamInfo_mediaType(pin.Info()) != KST_MEDIA_TYPE_AUDIO) continue;
            ++sounds;
            EXPECT_EQ(AudioStreamInfo_sampleRate(pin.Info()), 44100) << "stream " << i;
        }
        EXPECT_EQ(sounds, soundsLeft);

        const Path converted = Convert(Socket::File(source), Socket::Preset(KST_PRESET_MP4_H264_AAC, "silent.mp4"));
        std::map<std::string, int> kinds;
        for (const auto& stream : referee::Probe(converted)) ++kinds[stream.at("codec_type")];
        EXPECT_EQ(kinds["video"], 1);
        EXPECT_EQ(kinds["audio"], soundsLeft);
        const Path copied = Convert(Socket::File(source), CopyTo("silent.ts"));
        EXPECT_EQ(Times(copied, "v").size(), 100u);
    }
}

// A pushed job is the file job: the listed sound of which nothing comes is left out as by name, in pieces of any size.
TEST(Mpeg2Systems, APushedStreamWithASilentSoundGivesTheFileJobsOutput) {
    const Path source = WithoutPid(
        referee::Fixture("ac3-sound.ts", referee::VideoSource(176, 144, 50) + " " + referee::AudioSource(48000, 2, 2) +
                                             " -c:v libx264 -preset veryfast -c:a ac3"),
        "silent-ac3.ts", 0x101);
    const Bytes bytes = ReadFile(source);
    for (const char* preset : {KST_PRESET_DVD_PAL_4X3_MP2, KST_PRESET_IPOD_MP4_H264_240P}) {
        SCOPED_TRACE(preset);
        const Path named = Convert(Socket::File(source), Socket::Preset(preset, "by-name"));
        EXPECT_EQ(Times(named, "v").size(), 50u);
        const Bytes byName = WithoutWritingTimes(ReadFile(named));
        for (const size_t size : {188, 4096, 65536}) {
            const Socket output = Socket::Preset(preset, "pushed");
            Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), output);
            ASSERT_TRUE(job.Open());
            ASSERT_NO_THROW(job.Push(Cut(bytes, size))) << size;
            Transcoder_close(job.Get());
            EXPECT_TRUE(WithoutWritingTimes(ReadFile(output.FilePath())) == byName) << size;
        }
    }
}

struct VideoPacket {
    bool timed = false;
    std::vector<int> pictures;  ///< The coding types of the pictures that begin in it, in order: 1 for I.
};

/// The video PES packets of an MPEG-1 system stream (ISO/IEC 11172-1, 2.4.3), with the pictures that begin in each
/// (ISO/IEC 11172-2, 2.4.2.5).
std::vector<VideoPacket> VideoPacketsOf(const Bytes& stream) {
    constexpr uint8_t kPack = 0xBA;
    constexpr uint8_t kEnd = 0xB9;
    constexpr uint8_t kVideo = 0xE0;
    std::vector<VideoPacket> packets;
    for (size_t at = 0; at + 6 <= stream.size();) {
        if (stream[at] != 0 || stream[at + 1] != 0 || stream[at + 2] != 1) {
            ++at;
            continue;
        }
        const uint8_t code = stream[at + 3];
        if (code == kPack || code == kEnd) {
            at += code == kPack ? 12 : 4;
            continue;
        }
        const size_t end = std::min(stream.size(), at + 6 + (stream[at + 4] << 8 | stream[at + 5]));
        if (code == kVideo) {
            size_t header = at + 6;
            while (header < end && stream[header] == 0xFF) ++header;
            if (header < end && stream[header] >> 6 == 1) header += 2;  // The buffer size.
            VideoPacket packet;
            const int marker = header < end ? stream[header] >> 4 : 0;
            packet.timed = marker == 2 || marker == 3;
            header += marker == 2 ? 5 : marker == 3 ? 10 : 1;
            for (size_t i = header; i + 5 < end; ++i) {
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] == 0) {
                    packet.pictures.push_back(stream[i + 5] >> 3 & 7);
                }
            }
            packets.push_back(packet);
        }
        at = end;
    }
    return packets;
}

// Video CD players scan by the sectors in which I pictures begin, at those packets' times. The source changes scene
// each second, and its 25 pictures a second become 29.97, so that some of the B pictures before an I picture are
// repeats of a few bytes.
TEST(Mpeg2Systems, BeginsEachIPictureOfAVideoCdInAPacketOfItsOwnTime) {
    const Path source = referee::Fixture(
        "scenes.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i mandelbrot=size=640x360:rate=25 " +
                          referee::AudioSource(48000, 2, 12) +
                          " -filter_complex \"[0][1]overlay=enable='lt(mod(t,2),1)'\" -t 12 -c:v libx264 -c:a aac");
    const Path disc = Convert(Socket::File(source), Socket::Preset(KST_PRESET_VCD_NTSC, "scenes.mpg"));
    size_t intra = 0;
    for (const VideoPacket& packet : VideoPacketsOf(ReadFile(disc))) {
        for (size_t i = 0; i < packet.pictures.size(); ++i) {
            if (packet.pictures[i] != 1) continue;
            ++intra;
            EXPECT_EQ(i, 0u) << "I picture " << intra << " begins after another picture of its packet";
            EXPECT_TRUE(packet.timed) << "I picture " << intra << " begins in a packet without a time";
        }
    }
    EXPECT_GE(intra, 24u);
    const ProcessResult image = test::Run("vcdimager -t vcd2 -c " + Quote(TempPath("scenes.cue")) + " -b " +
                                          Quote(TempPath("scenes.bin")) + " " + Quote(disc));
    EXPECT_EQ(image.exitCode, 0) << image.errors;
    EXPECT_THAT(image.output + image.errors, testing::Not(testing::HasSubstr("out of order")));
}

TEST(Mpeg2Systems, DecodesAudioWhoseFirstPacketHoldsNoFrameHeader) {
    const Path source = referee::Fixture("adts.ts", referee::AudioSource(48000, 2, 2) + " -c:a aac");
    Bytes bytes = ReadFile(source);
    // Some encoders send a first frame without its ADTS header. Here the sync word of the first frame is wiped.
    bool wiped = false;
    for (size_t packet = 0; packet + 188 <= bytes.size() && !wiped; packet += 188) {
        const bool hasAdaptation = bytes[packet + 3] & 0x20;
        const size_t pes = packet + 4 + (hasAdaptation ? 1 + bytes[packet + 4] : 0);
        if (pes + 9 > packet + 188 || bytes[pes] != 0 || bytes[pes + 1] != 0 || bytes[pes + 2] != 1) continue;
        if (bytes[pes + 3] != 0xC0) continue;
        const size_t frame = pes + 9 + bytes[pes + 8];
        ASSERT_LT(frame + 2, packet + 188);
        ASSERT_EQ(bytes[frame], 0xFF);
        bytes[frame] = bytes[frame + 1] = 0;
        wiped = true;
    }
    ASSERT_TRUE(wiped);
    const Path damaged = TempFile("headless.ts", bytes);

    // Only the wiped frame is lost. ffmpeg drops the rest of that packet's frames too, so its decode starts later.
    const auto ours = DecodeAudio(damaged);
    EXPECT_NEAR(ours.size(), referee::DecodeAudio(source).size(), 2 * 2 * 1024);
    // Its first frame lacks the overlap with the one before.
    const auto decoded = referee::DecodeAudio(damaged);
    const auto theirs = std::span(decoded).subspan(2 * 1024);
    EXPECT_GE(Snr(ours, theirs, BestLag(ours, theirs, 2, 16 * 1024)), 30);
}

// AAC in LATM is not read, and must not hold up the streams that are.
TEST(Mpeg2Systems, GivesLatmAudioNoStream) {
    const Path source = Clip("latm.ts", "-c:v mpeg2video -c:a aac -mpegts_flags latm");
    const Socket found = Probe(source);
    ASSERT_EQ(found.PinCount(), 1);
    EXPECT_EQ(StreamInfo_mediaType(found.PinAt(0).Info()), KST_MEDIA_TYPE_VIDEO);
    const Path copy = Convert(Socket::File(source), CopyTo("latm.mp4"));
    EXPECT_TRUE(SameBytes(referee::DecodeVideo(copy), referee::DecodeVideo(source)));
}

// Junk before the first packet, whose first bytes, 00 01 02 03, also open an H.261 picture.
TEST(Mpeg2SystemsThread, ReadsATransportStreamBehindJunkByItsNameOrType) {
    const Path clean = Clip("h264.ts", kH264Aac);
    Bytes bytes(155);
    std::iota(bytes.begin(), bytes.end(), 0);
    const Bytes packets = ReadFile(clean);
    bytes.insert(bytes.end(), packets.begin(), packets.end());
    const Path named = TempFile("junk.ts", bytes);
    for (const Socket& found : {Probe(named), Probe(TempFile("junk.bin", bytes), KST_STREAM_TYPE_MPEG_TS)}) {
        EXPECT_EQ(MediaSocket_streamType(found.Get()), KST_STREAM_TYPE_MPEG_TS);
        EXPECT_EQ(found.PinCount(), 2);
    }
    EXPECT_TRUE(SameBytes(DecodeVideo(named), referee::DecodeVideo(clean)));

    Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), Socket::Bare().Add(Video()));
    ASSERT_TRUE(job.Open());
    EXPECT_EQ(job.Push(Cut(bytes, 4096)).size(), 50u);
}

TEST(Mpeg2SystemsThread, PushedBytesGiveTheFilesSamples) {
    const std::tuple<const char*, std::string, int32_t> cases[] = {
        {"h264.ts", kH264Aac, KST_STREAM_TYPE_MPEG_TS},
        {"mpeg1.mpg", "-c:v mpeg1video -bf 2 -c:a mp2", KST_STREAM_TYPE_MPEG_PS},
        {"raw.h264", "-an", KST_STREAM_TYPE_H264}};
    for (const auto& [name, options, type] : cases) {
        const Path source = Clip(name, options);
        const auto expected = PullAll(Socket::File(source), Video());
        ASSERT_EQ(expected.size(), 50u);
        for (const size_t size : {187, 65536}) {
            Job job(Socket::Bare(type), Socket::Bare().Add(Video()));
            ASSERT_TRUE(job.Open());
            EXPECT_TRUE(job.Push(Cut(ReadFile(source), size)) == expected) << name << " " << size;
        }
    }
}

// A Blu-ray stream ends near its last picture: the sound that plays on past the pictures' last decoding time comes
// without the null packets of the constant rate between its packets, which would put the last picture further from
// the end than ffmpeg looks for it, and leave it without the stream's duration ("no PTS found at end of file").
TEST(Mpeg2Systems, EndsABluRayStreamNearItsLastPicture) {
    const struct {
        const char* preset;
        const char* rate;  ///< Of the source's pictures, two of which make an interlaced one.
        bool interlaced;
    } presets[] = {
        {KST_PRESET_BDAV_H264_1920X1080_59_94I_PCM, "60000/1001", true},
        {KST_PRESET_BDAV_H264_1920X1080_50I_PCM, "50", true},
        {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, "24", false},
        {KST_PRESET_BDAV_H264_1920X1080_23_976P_PCM, "24000/1001", false},
        {KST_PRESET_BDAV_H264_1440X1080_59_94I_PCM, "60000/1001", true},
        {KST_PRESET_BDAV_H264_1440X1080_50I_PCM, "50", true},
        {KST_PRESET_BDAV_H264_1440X1080_24P_PCM, "24", false},
        {KST_PRESET_BDAV_H264_1440X1080_23_976P_PCM, "24000/1001", false},
        {KST_PRESET_BDAV_H264_1280X720_59_94P_PCM, "60000/1001", false},
        {KST_PRESET_BDAV_H264_1280X720_50P_PCM, "50", false},
        {KST_PRESET_BDAV_H264_1280X720_24P_PCM, "24", false},
        {KST_PRESET_BDAV_H264_1280X720_23_976P_PCM, "24000/1001", false},
    };
    for (const auto& [preset, rate, interlaced] : presets) {
        SCOPED_TRACE(preset);
        const std::string scan = interlaced ? "-flags +ildct+ilme -x264opts tff=1" : "";
        std::string name = std::string("bdav-source-") + (interlaced ? "i" : "p") + rate + ".mp4";
        std::ranges::replace(name, '/', '-');
        const Path source =
            referee::Fixture(name, "-f lavfi -i \"testsrc2=size=1280x720:rate=" + std::string(rate) +
                                       (interlaced ? ",interlace=scan=tff" : "") +
                                       ",trim=duration=2,format=yuv420p\" " + referee::AudioSource(48000, 2, 2) +
                                       "-c:v libx264 -preset ultrafast -qp 10 " + scan + " -c:a aac");
        const Path stream = Convert(Socket::File(source), Socket::Preset(preset, "out.m2ts"));
        const auto video = referee::Probe(stream, "-select_streams v -show_streams");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_NE(video[0].at("duration"), "N/A");
    }
}

// ffmpeg writes AAC into 192-byte packets as private data that no descriptor names; the ADTS frames tell what it is.
TEST(Mpeg2Systems, CopiesTheAacThatFfmpegWritesIntoBluRayStreams) {
    const Path source = Clip("aac.m2ts", kH264Aac + " -mpegts_m2ts_mode 1");
    ExpectSameMedia(Convert(Socket::File(source), CopyTo("aac.mp4")), source);

    // Pushed, the sound of the second output: each output takes the first stream of its kind that is left.
    const auto expected = PullAll(Socket::File(source), Audio());
    ASSERT_FALSE(expected.empty());
    Job job({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, {Socket::Bare().Add(Video()), Socket::Bare().Add(Audio())});
    ASSERT_TRUE(job.Open());
    std::vector<Packet> sound = job.Push(Cut(ReadFile(source), 4096));
    std::erase_if(sound, [](const Packet& packet) { return packet.output != 1; });
    for (Packet& packet : sound) packet.output = 0;
    EXPECT_TRUE(sound == expected) << "pushed: " << sound.size() << " pieces of " << expected.size();
}

Path TwoPrograms() {
    return Clip("programs.ts",
                "-map 0 -map 1 -map 1 -program program_num=5:st=0:st=1 -program program_num=6:st=2 "
                "-c:v mpeg2video -c:a:0 mp2 -c:a:1 ac3");
}

TEST(Mpeg2Systems, ConnectsOnlyTheSelectedProgram) {
    const Socket output = Socket::NewFile("six.ts").Add(Audio()).Param("DEMUXER_MPEG_PROGRAM_NUMBER", 6);
    EXPECT_EQ(referee::Probe(Convert(Socket::File(TwoPrograms()), output)).at(0).at("codec_name"), "ac3");
}

// A radio service listed before a television service: the picture takes the sound of its own program.
TEST(Mpeg2Systems, PairsThePictureWithTheSoundOfItsProgram) {
    const Path source = referee::Fixture(
        "radio-and-tv.ts",
        referee::VideoSource(176, 144, 50) +
            " -f lavfi -i sine=f=300:d=2 -f lavfi -i sine=f=1000:d=2 -map 0 -map 1 -map 2"
            " -program program_num=10:st=1 -program program_num=20:st=0:st=2 -c:v mpeg2video -c:a mp2");
    const Path coded = Convert(Socket::File(source), Socket::Preset(KST_PRESET_MP4_H264_AAC, "out.mp4"));
    EXPECT_NEAR(ToneFrequency(referee::DecodeAudio(coded, "-ac 1 -ar 48000"), 48000), 1000, 50);
}

TEST(Mpeg2Systems, PassesOnlyTheSelectedPackets) {
    const Bytes source = ReadFile(TwoPrograms());
    Bytes expected;
    for (auto packet = source.begin(); packet != source.end(); packet += 188) {
        const int pid = (packet[1] & 31) << 8 | packet[2];
        if (pid == 0 || pid == 0x102) expected.insert(expected.end(), packet, packet + 188);
    }
    const Socket output = Socket::Bare(KST_STREAM_TYPE_MPEG_TS_PACKETS);
    output.Param("DEMUXER_MPEG_PROGRAM_NUMBER", 6).Param("DEMUXER_MPEG_PACKET_ID", 0);
    Job job(Socket::File(TwoPrograms()), output);
    ASSERT_TRUE(job.Open());
    EXPECT_TRUE(SameBytes(Join(job.Pull()), expected));
}

TEST(Mpeg2Systems, FailsWhenAStreamDoes) {
    const Path source = Clip("h264.ts", kH264Aac);
    AppStream full;
    full.failsFrom = 20000;
    EXPECT_NE(ErrorOf(Socket::File(source), Socket::Stream(KST_STREAM_TYPE_MPEG_TS, full).Add(Video())), Error());
    AppStream broken(ReadFile(source));
    broken.failsFrom = 70000;
    EXPECT_NE(ErrorOf(Socket::Stream(KST_STREAM_TYPE_MPEG_TS, broken), CopyTo("broken.ts")), Error());
}

TEST(Mpeg2Systems, HandsOutItsMultiplexer) {
    const auto muxer = Adopt(kst_ds_create_mpeg_muxer());
    EXPECT_STREQ(muxer->name(), "mpeg2-systems-muxer");
    EXPECT_FALSE(muxer->endOfStream(0));
    EXPECT_EQ(Error::Of(muxer->error()), Error::Codec(KST_CODEC_ERROR_NOT_INITIALIZED));
}

}  // namespace
}  // namespace test
