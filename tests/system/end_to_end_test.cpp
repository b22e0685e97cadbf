// Whole jobs on H.264 and AAC in MP4 files and transport streams, with ffmpeg as the referee.
#include <gmock/gmock.h>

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
constexpr double kAacFrame = 1024.0 / kSampleRate;
constexpr double kEventTime = 2.0;

struct Container {
    const char* name;
    int32_t type;
    double durationTolerance;
};

void PrintTo(const Container& container, std::ostream* stream) {
    *stream << container.name;
}

constexpr Container kContainers[] = {{"mp4", KST_STREAM_TYPE_MP4, 0.04}, {"ts", KST_STREAM_TYPE_MPEG_TS, 1.0}};

Path Clip(const Container& container, int frames = 30) {
    return referee::Fixture(std::string("clip.") + container.name,
                            referee::VideoSource(kWidth, kHeight, frames) + " " +
                                referee::AudioSource(kSampleRate, 2, frames / 25.0) + " -c:v libx264 -g 10 -c:a aac");
}

// Three seconds of darkness and silence, with a flash and a beep at `kEventTime`, and a key frame every 0.8 s.
Path FlashAndBeep(const Container& container) {
    return referee::Fixture(
        std::string("flash.") + container.name,
        "-f lavfi -i \"color=black:s=64x48:r=25:d=3,drawbox=c=white:t=fill:enable='between(t,1.99,2.19)'\" "
        "-f lavfi -i \"aevalsrc='sin(6000*t)*between(t,2,2.2)/2':s=48000:d=3\" "
        "-c:v libx264 -g 20 -sc_threshold 0 -bf 0 -c:a aac");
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
        if (frame.contains("pts_time")) frameTimes.push_back(std::stod(frame.at("pts_time")));
    }

    const double soundStart = std::stod(referee::Probe(file, "-show_streams -select_streams a").at(0).at("start_time"));
    return {frameTimes.at(flash), soundStart + TimeOfBeep(referee::DecodeAudio(file, "-ac 1"), kSampleRate)};
}

Socket CopyOf(const Socket& output) {
    return output.Add(Video()).Add(Audio());
}

std::vector<Socket> DecodedOutputs() {
    return {Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)),
            Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM))};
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
    static std::string OutputName() { return std::string("out.") + GetParam().name; }
};

INSTANTIATE_TEST_SUITE_P(Containers, EndToEnd, testing::ValuesIn(kContainers), testing::PrintToStringParamName());

TEST_P(EndToEnd, ProbingAgreesWithTheReferee) {
    const Path clip = Clip(GetParam());
    const Socket found = Probe(clip);
    const auto expected = referee::Probe(clip);
    EXPECT_EQ(MediaSocket_streamType(found.Get()), GetParam().type);
    ASSERT_EQ(found.PinCount(), 2);

    const KstStreamInfo* video = found.PinAt(0).Info();
    EXPECT_EQ(StreamInfo_streamType(video), KST_STREAM_TYPE_H264);
    EXPECT_EQ(VideoStreamInfo_frameWidth(video), std::stoi(expected[0].at("width")));
    EXPECT_EQ(VideoStreamInfo_frameHeight(video), std::stoi(expected[0].at("height")));
    EXPECT_NEAR(VideoStreamInfo_frameRate(video), std::stod(expected[0].at("r_frame_rate")), 1e-3);
    EXPECT_NEAR(StreamInfo_duration(video), std::stod(expected[0].at("duration")), GetParam().durationTolerance);

    const KstStreamInfo* audio = found.PinAt(1).Info();
    EXPECT_EQ(StreamInfo_streamType(audio), KST_STREAM_TYPE_AAC);
    EXPECT_EQ(AudioStreamInfo_sampleRate(audio), std::stoi(expected[1].at("sample_rate")));
    EXPECT_EQ(AudioStreamInfo_channels(audio), std::stoi(expected[1].at("channels")));
    EXPECT_NEAR(StreamInfo_duration(audio), std::stod(expected[1].at("duration")), GetParam().durationTolerance);
}

TEST_P(EndToEnd, FilesRaggedStreamsAndPushingGiveTheSamePackets) {
    const Path clip = Clip(GetParam());
    const auto fromFile = PullEverything(Socket::File(clip), DecodedOutputs());
    const auto sound = std::ranges::find(fromFile, 1, &Packet::output);
    EXPECT_TRUE(SameBytes(Join({fromFile.begin(), sound}), referee::DecodeVideo(clip), kPictureSize));
    EXPECT_EQ(Join({sound, fromFile.end()}).size(),
              referee::Probe(clip, "-show_packets -select_streams a").size() * 1024 * 4);

    AppStream stream(ReadFile(clip));
    stream.raggedReads = true;
    EXPECT_TRUE(PullEverything(Socket::Stream(GetParam().type, stream), DecodedOutputs()) == fromFile);

    if (GetParam().type != KST_STREAM_TYPE_MPEG_TS) return;
    Job job({Socket::Bare(GetParam().type)}, DecodedOutputs());
    ASSERT_TRUE(job.Open());
    EXPECT_TRUE(SortedByOutput(job.Push(Cut(stream.bytes, 1000))) == fromFile);
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));
}

TEST_P(EndToEnd, CopiesIntoEitherContainer) {
    for (const Container& source : kContainers) {
        const Path clip = Clip(source);
        const Path copy = Convert(Socket::File(clip), CopyOf(Socket::NewFile(OutputName())));
        EXPECT_EQ(referee::Complaints(copy), "") << source.name;
        EXPECT_TRUE(SameBytes(referee::DecodeVideo(copy), referee::DecodeVideo(clip), kPictureSize)) << source.name;
        const std::string packets = "-show_packets -select_streams a";
        EXPECT_EQ(referee::Probe(copy, packets).size(), referee::Probe(clip, packets).size()) << source.name;
    }
}

TEST_P(EndToEnd, KeepsAFlashAndABeepTogether) {
    const struct {
        const char* name;
        double start;
        Pin video;
        Pin audio = Audio();
        int delayFrames = 1;  // Of AAC: one from ffmpeg's encoder, and two more from ours.
    } cases[] = {
        {"copied", 0, Video()},
        {"another frame rate", 0, Video().FrameRate(30)},
        {"copied from a position", 1.4, Video()},
        {"video encoded from a position", 1.4, Video().Param(KST_PARAM_REENCODE_STREAM, 1)},
        {"audio encoded from a position", 1.4, Video(), Audio().Param(KST_PARAM_REENCODE_STREAM, 1), 3},
        {"both encoded from a position", 1.4, Video().FrameRate(30), Audio().Channels(2), 3},
    };
    for (const auto& c : cases) {
        const Socket input = Socket::File(FlashAndBeep(GetParam())).StartAt(c.start);
        const Path output = Convert(input, Socket::NewFile(OutputName()).Add(c.video).Add(c.audio));
        const auto [flash, beep] = FindFlashAndBeep(output);
        EXPECT_NEAR(flash, beep, 1 / 25.0 + c.delayFrames * kAacFrame) << c.name;
        if (c.start > 0) {
            EXPECT_LT(std::stod(referee::Probe(output).at(0).at("duration")), 2.5) << c.name;
        }
    }
}

TEST_P(EndToEnd, DecodesAFlashAndABeepFromAPosition) {
    constexpr double kStart = 1.4;
    constexpr int kOutputRate = 22050;
    const Socket video = Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).FrameRate(30));
    const Socket audio = Socket::Bare().Add(Audio(KST_STREAM_TYPE_LPCM).SampleRate(kOutputRate));
    const auto packets = PullEverything(Socket::File(FlashAndBeep(GetParam())).StartAt(kStart), {video, audio});

    const auto firstSound = std::ranges::find(packets, 1, &Packet::output);
    const auto flash =
        std::find_if(packets.begin(), firstSound, [](const Packet& picture) { return picture.data[0] > 128; });
    ASSERT_TRUE(flash != firstSound && firstSound != packets.end());
    const double beep =
        firstSound->startTime + TimeOfBeep(AsSamples<int16_t>(Join({firstSound, packets.end()})), kOutputRate);
    EXPECT_NEAR(flash->startTime, beep, 1 / 25.0 + kAacFrame);
    // A transport stream keeps its own clock, which does not start at 0.
    if (GetParam().type == KST_STREAM_TYPE_MP4) {
        EXPECT_NEAR(beep, kEventTime - kStart, 1 / 25.0 + kAacFrame);
    }
}

TEST_P(EndToEnd, CancellingLeavesAPlayableFile) {
    const Socket output = Socket::NewFile(OutputName()).Add(Video().Size(32, 24)).Add(Audio());
    Job job(Socket::File(Clip(GetParam())), output);
    int steps = 20;
    Transcoder_setContinueCallback(
        job.Get(), [](double, void* left) -> KstBool { return --*static_cast<int*>(left) > 0; }, &steps);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(referee::Complaints(output.FilePath()), "");
    EXPECT_THAT(referee::DecodeVideo(output.FilePath()).size() / (32 * 24 * 3 / 2),
                testing::AllOf(testing::Gt(5), testing::Lt(25)));
}

TEST_P(EndToEnd, EveryFailingReadOrWriteFailsTheJob) {
    const Bytes clip = ReadFile(Clip(GetParam(), 5));
    const auto run = [&](int64_t failingRead, int64_t failingWrite) {
        AppStream source(clip);
        AppStream sink;
        source.largestRead = 1000;
        source.failingCall = failingRead;
        sink.failingCall = failingWrite;
        const Error error =
            ErrorOf(Socket::Stream(GetParam().type, source), CopyOf(Socket::Stream(GetParam().type, sink)));
        return std::tuple(error, source.calls, sink.calls);
    };
    const auto [error, reads, writes] = run(INT64_MAX, INT64_MAX);
    ASSERT_EQ(error, Error());
    for (int64_t n = 0; n < reads; ++n)
        EXPECT_NE(std::get<Error>(run(n, INT64_MAX)), Error()) << "read " << n << " of " << reads;
    for (int64_t n = 0; n < writes; ++n)
        EXPECT_NE(std::get<Error>(run(INT64_MAX, n)), Error()) << "write " << n << " of " << writes;
}

TEST_P(EndToEnd, EightThreadsTranscodeAtOnce) {
    const Path clip = Clip(GetParam(), 10);
    std::array<AppStream, 8> results;
    {
        std::vector<std::jthread> threads;
        for (AppStream& result : results) {
            threads.emplace_back([&] {
                const Socket output = Socket::Stream(KST_STREAM_TYPE_MPEG_TS, result).Add(Video().Size(32, 24));
                EXPECT_TRUE(Job(Socket::File(clip), output.Add(Audio(KST_STREAM_TYPE_LPCM).Channels(1))).Run());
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
    SKIP_WITHOUT_CORPUS();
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
        const Path clip = Clip(kContainers[1], frames);
        for (const Ending end : endings) {
            const Socket output = CopyOf(Socket::NewFile("out.mp4"));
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

TEST(PushedContainer, IsProbedAsItsBytesArrive) {
    const auto info = Adopt(kst_create_media_info());
    MediaSocket_setStreamType(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), KST_STREAM_TYPE_MPEG_TS);
    ASSERT_TRUE(MediaInfo_open(info.get()));
    EXPECT_FALSE(MediaInfo_isReady(info.get()));
    for (const Packet& piece : Cut(ReadFile(Clip(kContainers[1], 150)), 4096))
        ASSERT_TRUE(MediaInfo_push(info.get(), 0, MakeSample(piece).get()));
    ASSERT_TRUE(MediaInfo_isReady(info.get()));
    EXPECT_EQ(MediaPinList_count(MediaSocket_pins(MediaSocketList_at(MediaInfo_outputs(info.get()), 0))), 2);

    MediaInfo_close(info.get());
    EXPECT_FALSE(MediaInfo_push(info.get(), 0, nullptr));
    EXPECT_EQ(Error::Of(MediaInfo_error(info.get())).hint, "MediaInfo is not open.");
}

}  // namespace
}  // namespace test
