// Whole jobs on every container and elementary stream that is read, with ffmpeg as the referee. A check that cannot
// apply to a format (pushing it, writing it, a flash without pictures) is skipped with the reason. Video elementary
// streams carry no times, so ffprobe gives them no duration and they have no flash and beep.
#include <gmock/gmock.h>

#include <iostream>
#include <regex>
#include <thread>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr size_t kPictureSize = kWidth * kHeight * 3 / 2;
constexpr int kSampleRate = 48000;
constexpr double kFrame = 1 / 25.0;
constexpr double kEventTime = 2.0;

// A container, the codecs of its fixtures, and the reasons for which a check cannot apply to it.
struct Container {
    const char* name;  ///< Also the extension of its files, up to an underscore.
    int32_t type;
    int32_t videoType;  ///< None for sound alone.
    int32_t audioType;  ///< None for pictures alone.
    const char* codecs;
    /// Of a stream's duration: a frame where the container gives exact times, 1 s for the MPEG-2 systems, whose
    /// durations come from time stamps read near the ends of the stream. Negative where there are no times.
    double durationTolerance;
    int samplesPerFrame = 0;        ///< Of the audio codec, in samples at 48 kHz: one frame is a decoder's delay.
    bool soundFromPackets = false;  ///< Decoded sound is a frame per packet; else as long as the referee's.
    double picturePsnr = 0;         ///< The least PSNR of our pictures against the referee's; 0 for bit-exact.
    double codingDelay = 0;  ///< In seconds, between sound and pictures, of the referee's audio encoder and ours.
    bool clockStartsAtZero = true;
    bool namesItsType = false;  ///< Its extension is not in the table of file types, so the socket names the type.
    const char* noFrameRate = nullptr;
    const char* complaint = "";        ///< What the referee says of every file of the type, its own too.
    const char* cancelComplaint = "";  ///< What it says of a file whose job was cancelled.
    const char* notWritten = nullptr;
    const char* notCopied = nullptr;  ///< Then what is written is its sound, encoded.
    const char* notPushed = "only program and transport streams can be pushed";
    int width = kWidth;  ///< Of the clip's pictures, where the codec allows only some sizes.
    int height = kHeight;
    bool anySize = true;  ///< Whether the encoder makes pictures of any size; else a job keeps the source's.
};

std::string Extension(const Container& container) {
    const std::string_view name = container.name;
    return std::string(name.substr(0, name.find('_')));
}

size_t PictureSize(const Container& container) {
    return static_cast<size_t>(container.width) * container.height * 3 / 2;
}

// ffmpeg's reader marks no picture of H.261 as a key frame.
constexpr char kH261Complaint[] =
    "[h261] warning: first frame is no keyframe\n[h261] warning: first frame is no keyframe\n";

void PrintTo(const Container& container, std::ostream* stream) {
    *stream << container.name;
}

// The IDCT of MPEG-1/2 and MPEG-4 Visual is defined only to the accuracy of IEEE 1180, so those pictures are held
// to a PSNR; H.264, VP8 and the plug-in's WMV decode exactly. ffmpeg's AAC and MP2 encoders and ours have their
// delay skipped by the edit list, or counted in a system stream's times: no frame of sound is left between them.
constexpr Container kContainers[] = {
    {.name = "mp4",
     .type = KST_STREAM_TYPE_MP4,
     .videoType = KST_STREAM_TYPE_H264,
     .audioType = KST_STREAM_TYPE_AAC,
     .codecs = "-c:v libx264 -g 10 -c:a aac",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1024,
     .soundFromPackets = false},  // The edit list skips the priming, as the referee's decode does.
    {.name = "ts",
     .type = KST_STREAM_TYPE_MPEG_TS,
     .videoType = KST_STREAM_TYPE_H264,
     .audioType = KST_STREAM_TYPE_AAC,
     .codecs = "-c:v libx264 -g 10 -c:a aac",
     .durationTolerance = 1.0,
     .samplesPerFrame = 1024,
     .soundFromPackets = true,
     .clockStartsAtZero = false,
     .notPushed = nullptr},
    {.name = "mpg",
     .type = KST_STREAM_TYPE_MPEG_PS,
     .videoType = KST_STREAM_TYPE_MPEG2_VIDEO,
     .audioType = KST_STREAM_TYPE_MPEG_AUDIO,
     .codecs = "-c:v mpeg2video -g 10 -c:a mp2 -b:a 128k -f vob",
     .durationTolerance = 1.0,
     .samplesPerFrame = 1152,
     .soundFromPackets = true,
     .picturePsnr = 45,
     .clockStartsAtZero = false,
     .notPushed = nullptr},
    {.name = "mpeg",
     .type = KST_STREAM_TYPE_MPEG_PS,
     .videoType = KST_STREAM_TYPE_MPEG1_VIDEO,
     .audioType = KST_STREAM_TYPE_MPEG_AUDIO,
     .codecs = "-c:v mpeg1video -g 10 -c:a mp2 -b:a 128k -f mpeg",
     .durationTolerance = 1.0,
     .samplesPerFrame = 1152,
     .soundFromPackets = true,
     .picturePsnr = 45,
     .clockStartsAtZero = false,
     .notPushed = nullptr},
    {.name = "avi",
     .type = KST_STREAM_TYPE_AVI,
     .videoType = KST_STREAM_TYPE_MPEG4_VIDEO,
     .audioType = KST_STREAM_TYPE_MPEG_AUDIO,
     .codecs = "-c:v mpeg4 -g 10 -c:a libmp3lame",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1152,
     .soundFromPackets = true,
     .picturePsnr = 45,
     .notWritten = "AVI is read, not written"},
    {.name = "avi_mjpeg",
     .type = KST_STREAM_TYPE_AVI,
     .videoType = KST_STREAM_TYPE_MJPEG,
     .audioType = KST_STREAM_TYPE_LPCM,
     .codecs = "-c:v mjpeg -c:a pcm_s16le",
     .durationTolerance = kFrame,
     .picturePsnr = 40,
     .notWritten = "AVI is read, not written"},
    {.name = "wmv",
     .type = KST_STREAM_TYPE_ASF,
     .videoType = KST_STREAM_TYPE_WMV,
     .audioType = KST_STREAM_TYPE_WMA,
     .codecs = "-c:v wmv2 -g 10 -c:a wmav2",
     .durationTolerance = kFrame,
     .samplesPerFrame = 2048,
     .codingDelay = 2 * 2048.0 / kSampleRate,
     .notCopied = "ASF is written only from the WMA encoder: video and copied streams are refused"},
    {.name = "webm",
     .type = KST_STREAM_TYPE_WEBM,
     .videoType = KST_STREAM_TYPE_VP8,
     .audioType = KST_STREAM_TYPE_VORBIS,
     .codecs = "-c:v libvpx -g 10 -c:a libvorbis",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1024,
     .codingDelay = 1024.0 / kSampleRate},
    {.name = "ogg",
     .type = KST_STREAM_TYPE_OGG,
     .videoType = 0,
     .audioType = KST_STREAM_TYPE_VORBIS,
     .codecs = "-c:a libvorbis",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1024},
    {.name = "wav",
     .type = KST_STREAM_TYPE_WAVE,
     .videoType = 0,
     .audioType = KST_STREAM_TYPE_LPCM,
     .codecs = "-c:a pcm_s16le",
     .durationTolerance = kFrame},
    {.name = "mp3",
     .type = KST_STREAM_TYPE_MPEG_AUDIO,
     .videoType = 0,
     .audioType = KST_STREAM_TYPE_MPEG_AUDIO,
     .codecs = "-c:a libmp3lame",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1152,
     // The encoder's tag frame, which ffmpeg reads as gapless information, is passed over as ffmpeg does.
     .soundFromPackets = true},
    {.name = "aac",
     .type = KST_STREAM_TYPE_AAC,
     .videoType = 0,
     .audioType = KST_STREAM_TYPE_AAC,
     .codecs = "-c:a aac",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1024,
     .soundFromPackets = true},
    {.name = "ac3",
     .type = KST_STREAM_TYPE_AC3,
     .videoType = 0,
     .audioType = KST_STREAM_TYPE_AC3,
     .codecs = "-c:a ac3",
     .durationTolerance = kFrame,
     .samplesPerFrame = 1536,
     .soundFromPackets = true,
     .notWritten = "AC-3 elementary streams are read, not written"},
    {.name = "h264",
     .type = KST_STREAM_TYPE_H264,
     .videoType = KST_STREAM_TYPE_H264,
     .audioType = 0,
     .codecs = "-c:v libx264 -g 10",
     .durationTolerance = -1},
    {.name = "m2v",
     .type = KST_STREAM_TYPE_MPEG2_VIDEO,
     .videoType = KST_STREAM_TYPE_MPEG2_VIDEO,
     .audioType = 0,
     .codecs = "-c:v mpeg2video -g 10",
     .durationTolerance = -1,
     .picturePsnr = 45},
    {.name = "m4v",
     .type = KST_STREAM_TYPE_MPEG4_VIDEO,
     .videoType = KST_STREAM_TYPE_MPEG4_VIDEO,
     .audioType = 0,
     .codecs = "-c:v mpeg4 -g 10 -f m4v",
     .durationTolerance = -1,
     .picturePsnr = 45,
     .namesItsType = true,
     .noFrameRate = "a VOL gives a frame rate only with fixed_vop_rate, which ffmpeg's encoder leaves clear"},
    {.name = "h263",
     .type = KST_STREAM_TYPE_H263,
     .videoType = KST_STREAM_TYPE_H263,
     .audioType = 0,
     .codecs = "-c:v h263 -g 10 -f h263",
     .durationTolerance = -1,
     .picturePsnr = 45,
     .namesItsType = true,
     .width = 128,
     .height = 96},
    {.name = "h261",
     .type = KST_STREAM_TYPE_H261,
     .videoType = KST_STREAM_TYPE_H261,
     .audioType = 0,
     .codecs = "-c:v h261 -g 10 -f h261",
     .durationTolerance = -1,
     .picturePsnr = 45,
     .namesItsType = true,
     .complaint = kH261Complaint,
     .cancelComplaint = kH261Complaint,
     .width = 176,
     .height = 144,
     .anySize = false},
};

const Container& Row(std::string_view name) {
    return *std::ranges::find(kContainers, name, &Container::name);
}

// A file of the container's type.
Socket Input(const Container& container, const Path& file) {
    const Socket input = Socket::File(file);
    return container.namesItsType ? input.Type(container.type) : input;
}

Path Clip(const Container& container, int frames = 30) {
    std::string sources;
    if (container.videoType) sources += referee::VideoSource(container.width, container.height, frames) + " ";
    if (container.audioType) sources += referee::AudioSource(kSampleRate, 2, frames / 25.0) + " ";
    return referee::Fixture("clip." + Extension(container), sources + container.codecs);
}

// Three seconds of darkness and silence, with a flash and a beep at `kEventTime`, and a key frame every 0.8 s. The
// darkness is noisy, so that every picture takes room and a multiplexer spreads the pictures through the file.
Path FlashAndBeep(const Container& container) {
    const std::string codecs = container.codecs;
    return referee::Fixture("flash." + Extension(container),
                            "-f lavfi -i \"color=black:s=64x48:r=25:d=3,noise=alls=20:allf=t,"
                            "drawbox=c=white:t=fill:enable='between(t,1.99,2.19)'\" "
                            "-f lavfi -i \"aevalsrc='sin(6000*t)*between(t,2,2.2)/2':s=48000:d=3\" " +
                                std::regex_replace(codecs, std::regex("-g 10"), "-g 20 -sc_threshold 0 -bf 0"));
}

// WebM keeps durations in tags, which ffprobe leaves to the format.
double Duration(const Path& file, const referee::Record& stream) {
    const std::string duration = stream.at("duration");
    return std::stod(duration != "N/A" ? duration : referee::Probe(file, "-show_format").at(0).at("duration"));
}

// What the referee says as it decodes the file, without the addresses of its objects.
std::string Complaints(const Path& file) {
    return std::regex_replace(referee::Complaints(file), std::regex(" @ 0x[0-9a-f]+"), "");
}

// "30000/1001" as a number.
double Rate(const std::string& fraction) {
    const size_t slash = fraction.find('/');
    return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

double TimeOfBeep(const std::vector<int16_t>& sound, int sampleRate) {
    const auto beep = std::ranges::find_if(sound, [](int16_t value) { return std::abs(value) > 6000; });
    return static_cast<double>(beep - sound.begin()) / sampleRate;
}

// When a player would show the flash and sound the beep.
std::pair<double, double> FindFlashAndBeep(const Path& file) {
    const Bytes brightness = referee::DecodeVideo(file, "-vf scale=1:1 -pix_fmt gray");
    const auto frames = referee::Probe(file, "-show_frames -select_streams v");
    const auto flash = std::ranges::find_if(brightness, [](uint8_t value) { return value > 128; }) - brightness.begin();
    std::vector<double> frameTimes;
    for (const auto& frame : frames) {
        // A program stream need not time every picture.
        const std::string time = frame.at("best_effort_timestamp_time");
        frameTimes.push_back(time != "N/A" ? std::stod(time) : frameTimes.back() + kFrame);
    }

    const double soundStart = std::stod(referee::Probe(file, "-show_streams -select_streams a").at(0).at("start_time"));
    return {frameTimes.at(flash), soundStart + TimeOfBeep(referee::DecodeAudio(file, "-ac 1"), kSampleRate)};
}

Socket CopyOf(const Container& container, const Socket& output) {
    if (container.videoType) output.Add(Video());
    if (container.audioType) output.Add(Audio());
    return output;
}

// What a container can be given: its streams, copied, or else its sound, encoded.
Socket Written(const Container& container, const Socket& output) {
    return container.notCopied ? output.Add(Audio(container.audioType).Param(KST_PARAM_REENCODE_STREAM, 1))
                               : CopyOf(container, output);
}

std::vector<Socket> DecodedOutputs(const Container& container) {
    std::vector<Socket> outputs;
    // Some decoders give pictures with V before U unless asked.
    if (container.videoType) {
        outputs.push_back(Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420)));
    }
    if (container.audioType) outputs.push_back(Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM)));
    return outputs;
}

std::vector<Packet> SortedByOutput(std::vector<Packet> packets) {
    std::ranges::stable_sort(packets, {}, &Packet::output);
    return packets;
}

std::vector<Packet> PullEverything(const Socket& input, const std::vector<Socket>& outputs) {
    Job job({input}, outputs);
    EXPECT_TRUE(job.Open());
    return SortedByOutput(job.Pull());
}

class EndToEnd : public testing::TestWithParam<Container> {
protected:
    static Socket Output() {
        const Socket output = Socket::NewFile("out." + Extension(GetParam()));
        return GetParam().namesItsType ? output.Type(GetParam().type) : output;
    }
};

INSTANTIATE_TEST_SUITE_P(Containers, EndToEnd, testing::ValuesIn(kContainers), testing::PrintToStringParamName());

TEST_P(EndToEnd, ProbingAgreesWithTheReferee) {
    const Container& container = GetParam();
    const Path clip = Clip(container);
    const Socket found = Probe(clip, container.namesItsType ? container.type : KST_STREAM_TYPE_UNKNOWN);
    EXPECT_EQ(MediaSocket_streamType(found.Get()), container.type);
    ASSERT_EQ(found.PinCount(), (container.videoType ? 1 : 0) + (container.audioType ? 1 : 0));

    for (int32_t index = 0; index < found.PinCount(); ++index) {
        const KstStreamInfo* info = found.PinAt(index).Info();
        const auto expected = referee::Probe(clip).at(index);
        const bool isVideo = container.videoType && index == 0;
        EXPECT_EQ(StreamInfo_streamType(info), isVideo ? container.videoType : container.audioType);
        if (isVideo) {
            EXPECT_EQ(VideoStreamInfo_frameWidth(info), std::stoi(expected.at("width")));
            EXPECT_EQ(VideoStreamInfo_frameHeight(info), std::stoi(expected.at("height")));
            if (container.noFrameRate) {
                // Not gtest's skip marker: ctest would report the whole test as skipped, even when its other checks
                // fail.
                std::cout << "the frame rate is not compared: " << container.noFrameRate << "\n";
            } else {
                EXPECT_NEAR(VideoStreamInfo_frameRate(info), Rate(expected.at("r_frame_rate")), 1e-3);
            }
        } else {
            EXPECT_EQ(AudioStreamInfo_sampleRate(info), std::stoi(expected.at("sample_rate")));
            EXPECT_EQ(AudioStreamInfo_channels(info), std::stoi(expected.at("channels")));
        }
        // Video elementary streams carry no times (H.264, MPEG-4) or only a time code (MPEG-2), from which ffprobe
        // gives no duration.
        if (container.durationTolerance >= 0) {
            EXPECT_NEAR(StreamInfo_duration(info), Duration(clip, expected), container.durationTolerance) << index;
        }
    }
}

TEST_P(EndToEnd, FilesAndRaggedStreamsGiveTheSamePackets) {
    const Container& container = GetParam();
    const Path clip = Clip(container);
    const auto fromFile = PullEverything(Input(container, clip), DecodedOutputs(container));
    const auto sound = container.audioType ? std::ranges::find(fromFile, container.videoType ? 1 : 0, &Packet::output)
                                           : fromFile.end();
    if (container.videoType) {
        const Bytes pictures = Join({fromFile.begin(), sound});
        const Bytes expected = referee::DecodeVideo(clip);
        if (container.picturePsnr == 0) {
            EXPECT_TRUE(SameBytes(pictures, expected, PictureSize(container)));
        } else {
            ASSERT_EQ(pictures.size(), expected.size());
            EXPECT_GT(WorstFramePsnr(pictures, expected, PictureSize(container)), container.picturePsnr);
        }
    }
    if (container.audioType) {
        const size_t samples = Join({sound, fromFile.end()}).size() / 4;
        if (container.soundFromPackets) {
            const size_t frames = referee::Probe(clip, "-show_packets -select_streams a").size();
            EXPECT_EQ(samples, frames * container.samplesPerFrame);
        } else {
            // Decoded Vorbis is not trimmed at its end.
            EXPECT_NEAR(samples, referee::DecodeAudio(clip).size() / 2,
                        container.audioType == KST_STREAM_TYPE_VORBIS ? 2048 : 0);
        }
    }

    AppStream stream(ReadFile(clip));
    stream.raggedReads = true;
    EXPECT_TRUE(PullEverything(Socket::Stream(container.type, stream), DecodedOutputs(container)) == fromFile);
}

TEST_P(EndToEnd, PushingGivesTheSamePackets) {
    const Container& container = GetParam();
    if (container.notPushed) GTEST_SKIP() << container.notPushed;
    const Path clip = Clip(container);
    const auto fromFile = PullEverything(Input(container, clip), DecodedOutputs(container));
    Job job({Socket::Bare(container.type)}, DecodedOutputs(container));
    ASSERT_TRUE(job.Open());
    EXPECT_TRUE(SortedByOutput(job.Push(Cut(ReadFile(clip), 1000))) == fromFile);
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));
}

// Into the container itself, and into every other that holds the same codecs.
TEST_P(EndToEnd, CopiesIntoItselfAndItsKin) {
    if (GetParam().notWritten) GTEST_SKIP() << GetParam().notWritten;
    if (GetParam().notCopied) GTEST_SKIP() << GetParam().notCopied;
    for (const Container& source : kContainers) {
        if (std::string_view(source.codecs) != GetParam().codecs) continue;
        const Path clip = Clip(source);
        const Path copy = Convert(Input(source, clip), CopyOf(source, Output()));
        EXPECT_EQ(Complaints(copy), source.complaint) << source.name;
        if (source.videoType) {
            EXPECT_TRUE(SameBytes(referee::DecodeVideo(copy), referee::DecodeVideo(clip), PictureSize(source)))
                << source.name;
        }
        if (source.audioType) {
            const std::string packets = "-show_packets -select_streams a";
            EXPECT_EQ(referee::Probe(copy, packets).size(), referee::Probe(clip, packets).size()) << source.name;
        }
    }
}

TEST_P(EndToEnd, KeepsAFlashAndABeepTogether) {
    const Container& container = GetParam();
    if (GetParam().notWritten) GTEST_SKIP() << GetParam().notWritten;
    if (GetParam().notCopied) GTEST_SKIP() << GetParam().notCopied;
    if (!container.videoType || !container.audioType) GTEST_SKIP() << "It needs both pictures and sound.";
    const struct {
        const char* name;
        double start;
        Pin video;
        Pin audio = Audio();
        bool encodesAudio = false;
    } cases[] = {
        {"copied", 0, Video()},
        {"another frame rate", 0, Video().FrameRate(30)},
        {"copied from a position", 1.4, Video()},
        {"video encoded from a position", 1.4, Video().Param(KST_PARAM_REENCODE_STREAM, 1)},
        {"audio encoded from a position", 1.4, Video(), Audio().Param(KST_PARAM_REENCODE_STREAM, 1), true},
        {"both encoded from a position", 1.4, Video().FrameRate(30), Audio().Channels(2), true},
    };
    for (const auto& c : cases) {
        const Socket input = Input(container, FlashAndBeep(container)).StartAt(c.start);
        const Path output = Convert(input, Output().Add(c.video).Add(c.audio));
        const auto [flash, beep] = FindFlashAndBeep(output);
        // A frame of sound comes from the referee's encoder.
        const double delay = c.encodesAudio ? container.codingDelay : 1.0 * container.samplesPerFrame / kSampleRate;
        EXPECT_NEAR(flash, beep, kFrame + delay) << c.name;
        if (c.start > 0) {
            EXPECT_LT(Duration(output, referee::Probe(output).at(0)), 2.5) << c.name;
        }
    }
}

TEST_P(EndToEnd, DecodesAFlashAndABeepFromAPosition) {
    const Container& container = GetParam();
    if (!container.videoType || !container.audioType) GTEST_SKIP() << "It needs both pictures and sound.";
    constexpr double kStart = 1.4;
    constexpr int kOutputRate = 22050;
    const Socket video = Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).FrameRate(30));
    const Socket audio = Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM).SampleRate(kOutputRate));
    const auto packets = PullEverything(Input(container, FlashAndBeep(container)).StartAt(kStart), {video, audio});

    const auto firstSound = std::ranges::find(packets, 1, &Packet::output);
    const auto flash =
        std::find_if(packets.begin(), firstSound, [](const Packet& picture) { return picture.data[0] > 128; });
    ASSERT_TRUE(flash != firstSound && firstSound != packets.end());
    const double beep =
        firstSound->startTime + TimeOfBeep(AsSamples<int16_t>(Join({firstSound, packets.end()})), kOutputRate);
    const double delay = 1.0 * container.samplesPerFrame / kSampleRate;
    EXPECT_NEAR(flash->startTime, beep, kFrame + delay);
    // The MPEG-2 systems keep their own clock, which does not start at 0.
    if (container.clockStartsAtZero) {
        EXPECT_NEAR(beep, kEventTime - kStart, kFrame + delay);
    }
}

TEST_P(EndToEnd, CancellingLeavesAPlayableFile) {
    const Container& container = GetParam();
    if (GetParam().notWritten) GTEST_SKIP() << GetParam().notWritten;
    // Pictures are encoded again, smaller where they can be, which takes a while.
    Socket output = Output();
    if (container.notCopied) {
        Written(container, output);
    } else {
        if (container.videoType) {
            output.Add(container.anySize ? Video().Size(32, 24) : Video().Param(KST_PARAM_REENCODE_STREAM, 1));
        }
        if (container.audioType) output.Add(Audio());
    }
    Job job(Input(container, Clip(container)), output);
    // The callback is asked at the time of each sample, the sound's too, which Vorbis has every few milliseconds.
    int steps = 25;
    Transcoder_setContinueCallback(
        job.Get(), [](double, void* left) -> KstBool { return --*static_cast<int*>(left) > 0; }, &steps);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(Complaints(output.FilePath()), container.cancelComplaint);
    const double frames = container.videoType && !container.notCopied
                              ? referee::DecodeVideo(output.FilePath(), "-pix_fmt gray -vf scale=1:1").size()
                              : referee::DecodeAudio(output.FilePath(), "-ac 1").size() / (kSampleRate * kFrame);
    EXPECT_THAT(frames, testing::AllOf(testing::Gt(3), testing::Lt(27)));
}

// Each read fails in turn, and then each write. A container that is not written has its sound decoded into WAV, which
// reads it all the same.
TEST_P(EndToEnd, EveryFailingReadOrWriteFailsTheJob) {
    const Container& container = GetParam();
    const Bytes clip = ReadFile(Clip(container, 5));
    const auto run = [&](int64_t failingRead, int64_t failingWrite) {
        AppStream source(clip);
        AppStream sink;
        source.largestRead = 1000;
        source.failingCall = failingRead;
        sink.failingCall = failingWrite;
        const Socket output = container.notWritten
                                  ? Socket::Stream(KST_STREAM_TYPE_WAVE, sink).Add(Audio(KST_STREAM_TYPE_LPCM))
                                  : Written(container, Socket::Stream(container.type, sink));
        const Error error = ErrorOf(Socket::Stream(container.type, source), output);
        return std::tuple(error, source.calls, sink.calls);
    };
    const auto [error, reads, writes] = run(INT64_MAX, INT64_MAX);
    ASSERT_EQ(error, Error());
    for (int64_t n = 0; n < reads; ++n)
        EXPECT_NE(std::get<Error>(run(n, INT64_MAX)), Error()) << "read " << n << " of " << reads;
    if (container.notWritten) GTEST_SKIP() << "Its writes: " << container.notWritten;
    for (int64_t n = 0; n < writes; ++n)
        EXPECT_NE(std::get<Error>(run(INT64_MAX, n)), Error()) << "write " << n << " of " << writes;
}

TEST_P(EndToEnd, EightThreadsTranscodeAtOnce) {
    const Container& container = GetParam();
    const Path clip = Clip(container, 10);
    std::array<AppStream, 8> results;
    {
        std::vector<std::jthread> threads;
        for (AppStream& result : results) {
            threads.emplace_back([&] {
                const Socket output = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, result);
                if (container.videoType) output.Add(Video(KST_STREAM_TYPE_H264).Size(32, 24));
                if (container.audioType) output.Add(Audio(KST_STREAM_TYPE_LPCM).Channels(1));
                EXPECT_TRUE(Job(Input(container, clip), output).Run());
            });
        }
    }
    EXPECT_FALSE(results[0].bytes.empty());
    for (const AppStream& result : results) EXPECT_TRUE(SameBytes(result.bytes, results[0].bytes));
}

TEST(Decoding, ScalesPicturesWhoseSizeChangesToTheFirstSize) {
    const auto encode = [](int width, int height) {
        return referee::Fixture("size.h264", referee::VideoSource(width, height, 5) + " -c:v libx264");
    };
    const Path small = encode(kWidth, kHeight);
    const Path large = encode(2 * kWidth, 2 * kHeight);
    const Bytes stream = Join({{ReadFile(small)}, {ReadFile(large)}, {ReadFile(small)}});
    const Bytes expected = Join({{referee::DecodeVideo(small)},
                                 {referee::DecodeVideo(large, "-vf scale=64:48")},
                                 {referee::DecodeVideo(small)}});
    EXPECT_GT(WorstFramePsnr(DecodeVideo(TempFile("sizes.h264", stream)), expected, kPictureSize), 25);
}

TEST(Decoding, GivesHeAacItsPitchAndDuration) {
    SKIP_WITHOUT_CORPUS_FILES("aac/tones_afconvert_44100_mono_aac_he.aac", "aac/al_sbr_cm_48_2.mp4");
    for (const char* name : {"aac/tones_afconvert_44100_mono_aac_he.aac", "aac/al_sbr_cm_48_2.mp4"}) {
        const Path file = corpus::File(name);
        const Path wave = Convert(Socket::File(file), Socket::NewFile("out.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        const auto actual = referee::DecodeAudio(wave, "-ac 1 -ar 8000");
        const auto expected = referee::DecodeAudio(file, "-ac 1 -ar 8000");
        EXPECT_NEAR(actual.size(), expected.size(), 800) << name;
        EXPECT_GT(Snr(actual, expected, BestLag(actual, expected, 1, 800)), 10) << name;
    }
}

TEST(PushedContainer, IsEndedAndDrainedInEveryWay) {
    using Ending = KstBool (*)(KstTranscoder*);
    const Ending endings[] = {
        [](KstTranscoder* transcoder) { return Transcoder_push(transcoder, 0, nullptr); },
        [](KstTranscoder* transcoder) { return Transcoder_endOfStream(transcoder, 0); },
        Transcoder_flush,
    };
    // The short clip reveals its streams only when it ends.
    for (const int frames : {5, 150}) {
        const Path clip = Clip(Row("ts"), frames);
        for (const Ending end : endings) {
            const Socket output = CopyOf(Row("ts"), Socket::NewFile("out.mp4"));
            Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), output);
            int changes = 0;
            Transcoder_setInputChangeCallback(
                job.Get(), [](int32_t, void* count) { ++*static_cast<int*>(count); }, &changes);
            ASSERT_TRUE(job.Open());
            job.Push(Cut(ReadFile(clip), 4096), 0, /*end=*/false);
            EXPECT_TRUE(end(job.Get())) << job.LastError();
            EXPECT_EQ(changes, 1);
            EXPECT_EQ(referee::Probe(output.FilePath(), "-show_packets").size(),
                      referee::Probe(clip, "-show_packets").size());
        }
    }
}

// A short input is described once it has ended; one in which no stream was found says so.
TEST(PushedContainer, IsProbedAtItsEndOrSaysThatItHeldNoStream) {
    const Path shortProgram =
        referee::Fixture("short_ac3.vob", referee::AudioSource(kSampleRate, 2, 0.1) + " -c:a ac3 -f vob");
    const Path latmOnly =
        referee::Fixture("latm_only.ts", referee::AudioSource(kSampleRate, 2, 1) + " -c:a aac -mpegts_flags latm");
    const std::tuple<Path, int32_t, int32_t> cases[] = {{shortProgram, KST_STREAM_TYPE_MPEG_PS, 1},
                                                        {latmOnly, KST_STREAM_TYPE_MPEG_TS, 0},
                                                        {Path(), KST_STREAM_TYPE_MPEG_TS, 0}};
    for (const auto& [file, type, streams] : cases) {
        SCOPED_TRACE(file.filename());
        const auto info = Adopt(kst_create_media_info());
        MediaSocket_setStreamType(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), type);
        ASSERT_TRUE(MediaInfo_open(info.get()));
        if (!file.empty()) {
            for (const Packet& piece : Cut(ReadFile(file), 4096))
                ASSERT_TRUE(MediaInfo_push(info.get(), 0, MakeSample(piece).get()));
        }
        EXPECT_FALSE(MediaInfo_isReady(info.get()));
        EXPECT_EQ(MediaInfo_endOfStream(info.get(), 0), streams > 0);
        // What was found is described, even a container without a stream that is read.
        KstMediaSocket* found = MediaSocketList_at(MediaInfo_outputs(info.get()), 0);
        EXPECT_EQ(found ? MediaPinList_count(MediaSocket_pins(found)) : 0, streams);
        if (streams == 0) {
            const Error error = Error::Of(MediaInfo_error(info.get()));
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_STREAM));
            // No byte at all is an empty input, as an empty file is.
            EXPECT_EQ(error.hint, file.empty() ? "The input is empty." : "The input ended before a stream was found.");
        }
        EXPECT_EQ(MediaInfo_endOfStream(info.get(), 0), streams > 0);
    }
}

TEST(PushedContainer, IsProbedAsItsBytesArrive) {
    const auto info = Adopt(kst_create_media_info());
    MediaSocket_setStreamType(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), KST_STREAM_TYPE_MPEG_TS);
    ASSERT_TRUE(MediaInfo_open(info.get()));
    EXPECT_FALSE(MediaInfo_isReady(info.get()));
    for (const Packet& piece : Cut(ReadFile(Clip(Row("ts"), 150)), 4096))
        ASSERT_TRUE(MediaInfo_push(info.get(), 0, MakeSample(piece).get()));
    ASSERT_TRUE(MediaInfo_isReady(info.get()));
    EXPECT_EQ(MediaPinList_count(MediaSocket_pins(MediaSocketList_at(MediaInfo_outputs(info.get()), 0))), 2);

    MediaInfo_close(info.get());
    EXPECT_FALSE(MediaInfo_push(info.get(), 0, nullptr));
    EXPECT_EQ(Error::Of(MediaInfo_error(info.get())).hint, "MediaInfo is not open.");
}

}  // namespace
}  // namespace test
