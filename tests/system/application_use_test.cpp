// The C interface as an application uses it: shared sockets, one file name twice, pulls, the end of an input and the
// error record after a success.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

const Error kEndOfStream = Error::Codec(KST_CODEC_ERROR_END_OF_STREAM);
const Error kInputNeeded = Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED);

Path Tone() {
    return referee::Fixture("shared_tone.wav", referee::AudioSource(44100, 2, 1.0));
}

Path VideoWithSound() {
    return referee::Fixture(
        "shared_av.mp4", referee::VideoSource(320, 240, 25) + referee::AudioSource(48000) + " -c:v libx264 -c:a aac");
}

// What a preset makes of the tone when its job is the only one that has seen the input.
Bytes Alone(const char* preset, const char* name) {
    return ReadFile(Convert(Probe(Tone()), Socket::Preset(preset, name)));
}

TEST(ApplicationUse, OneInputSocketServesOneJobAfterAnother) {
    const Socket input = Probe(Tone());
    const Socket mp3 = Socket::Preset("mp3.44100hz.128kbps", "first.mp3");
    const Socket aac = Socket::Preset("aac", "second.aac");
    ASSERT_TRUE(Job(input, mp3).Run());
    ASSERT_TRUE(Job(input, aac).Run());
    EXPECT_EQ(ReadFile(mp3.FilePath()), Alone("mp3.44100hz.128kbps", "alone.mp3"));
    EXPECT_EQ(ReadFile(aac.FilePath()), Alone("aac", "alone.aac"));
    // The pairing is the job's own: the application's pins stay as it left them.
    EXPECT_EQ(MediaPin_connection(input.PinAt(0).Get()), 0);
}

TEST(ApplicationUse, OneInputSocketServesTwoOpenJobs) {
    const Socket input = Probe(Tone());
    const Socket mp3 = Socket::Preset("mp3.44100hz.128kbps", "both.mp3");
    const Socket aac = Socket::Preset("aac", "both.aac");
    Job first(input, mp3);
    Job second(input, aac);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
    EXPECT_TRUE(Transcoder_run(second.Get())) << second.LastError();
    EXPECT_TRUE(Transcoder_run(first.Get())) << first.LastError();
    Transcoder_close(first.Get());
    Transcoder_close(second.Get());
    EXPECT_EQ(ReadFile(mp3.FilePath()), Alone("mp3.44100hz.128kbps", "alone.mp3"));
    EXPECT_EQ(ReadFile(aac.FilePath()), Alone("aac", "alone.aac"));
}

TEST(ApplicationUse, NoChainNamesThePinsThatItCouldNotPair) {
    const Socket input = Probe(Tone());
    input.PinAt(0).Connection(3);
    Job job(input, Socket::NewFile("unpaired.wav").Add(Audio().Connection(4)));
    Transcoder_setAutoConnect(job.Get(), false);
    ASSERT_FALSE(job.Open());
    const Error error = job.LastError();
    EXPECT_EQ(error, Error::Transcoder(KST_TRANSCODER_ERROR_NO_CHAIN));
    EXPECT_THAT(error.hint, HasSubstr("input #0 pin #0 (connection 3)"));
    EXPECT_THAT(error.hint, HasSubstr("output #0 pin #0 (connection 4)"));
}

TEST(ApplicationUse, TwoOutputsOfOneFileNameFailWithFileExists) {
    const struct {
        const char* first;
        const char* second;
        const char* name;
    } cases[] = {
        {"ipod.mp4.h264.240p", "mp4.h264.aac", "twice.mp4"},
        {"wifi.h264.640x480.30p.1200k.aac.96k", "wifi.h264.640x480.30p.1200k.aac.96k", "twice.ts"},
    };
    for (const auto& c : cases) {
        const Path file = TempPath(c.name);
        const Socket first = Socket::Preset(c.first, "unused");
        const Socket second = Socket::Preset(c.second, "unused");
        for (const Socket& socket : {first, second}) MediaSocket_setFile(socket.Get(), file.u16string().c_str());

        // One socket in both places of the input list, as the application may give it.
        const Socket input = Probe(VideoWithSound());
        Job job({input, input}, {first, second});
        ASSERT_FALSE(job.Open()) << c.name;
        const Error error = job.LastError();
        EXPECT_EQ(error, (Error{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_EXISTS})) << error;
        EXPECT_THAT(error.hint, HasSubstr(c.name));
        // The job made the file and, having failed, takes it away again.
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
}

TEST(ApplicationUse, PullsTakeOneElementaryPinPerSocket) {
    // A pulled sample says only its socket: neither a container's streams nor two pins could be told apart.
    for (const int32_t type : {KST_STREAM_TYPE_MPEG_TS, KST_STREAM_TYPE_MP4, KST_STREAM_TYPE_UNKNOWN}) {
        Job job(Socket::File(VideoWithSound()),
                Socket::Bare(type).Add(Video(KST_STREAM_TYPE_H264)).Add(Audio(KST_STREAM_TYPE_AAC)));
        ASSERT_FALSE(job.Open()) << type;
        const Error error = job.LastError();
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED)) << error;
        EXPECT_THAT(error.hint, HasSubstr("Output #0 has neither file nor stream"));
        EXPECT_THAT(error.hint, HasSubstr("one elementary pin per socket"));
    }
    // An elementary stream is pulled as it always was.
    EXPECT_EQ(PullAll(Socket::File(VideoWithSound()), Video()).size(), 25u);
}

TEST(ApplicationUse, AnEndedInputTakesNoMorePushes) {
    const Bytes picture(176 * 144 * 3 / 2, 0x80);
    std::vector<Packet> pictures;
    for (int i = 0; i < 10; ++i) pictures.push_back({picture, i * 0.04, (i + 1) * 0.04});

    Job job(Socket::Bare().Add(Yuv(176, 144)), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    ASSERT_TRUE(job.Open());
    std::vector<Packet> pulled = job.Push(pictures, 0, false);
    ASSERT_TRUE(Transcoder_endOfStream(job.Get(), 0));
    const auto late = MakeSample({picture, 0.4, 0.44});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(Transcoder_push(job.Get(), 0, late.get()));
        EXPECT_EQ(job.LastError(), kEndOfStream) << job.LastError();
    }
    const std::vector<Packet> rest = job.Pull();
    pulled.insert(pulled.end(), rest.begin(), rest.end());
    EXPECT_EQ(pulled.size(), 10u);
    EXPECT_EQ(job.LastError(), kEndOfStream);
}

TEST(ApplicationUse, AnEndedContainerTakesNoMoreBytes) {
    const Bytes stream = ReadFile(referee::Fixture(
        "ended.ts", referee::VideoSource(320, 240, 25) + referee::AudioSource(48000) + " -c:v libx264 -c:a aac"));
    Job job({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, {Socket::Bare().Add(Video()), Socket::Bare().Add(Audio())});
    ASSERT_TRUE(job.Open());
    job.Push(Cut(stream, 64 * 1024), 0, false);
    ASSERT_TRUE(Transcoder_endOfStream(job.Get(), 0)) << job.LastError();

    // Before the outputs are drained and after, the answer is the same.
    const auto late = MakeSample({Bytes(stream.begin(), stream.begin() + 188)});
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(Transcoder_push(job.Get(), 0, late.get()));
        EXPECT_EQ(job.LastError(), kEndOfStream) << job.LastError();
    }
    const std::vector<Packet> rest = job.Pull();
    EXPECT_EQ(job.LastError(), kEndOfStream);
    EXPECT_FALSE(rest.empty());
    EXPECT_FALSE(Transcoder_push(job.Get(), 0, late.get()));
    EXPECT_EQ(job.LastError(), kEndOfStream) << job.LastError();
}

TEST(ApplicationUse, ASuccessClearsTheErrorRecord) {
    const Bytes picture(176 * 144 * 3 / 2, 0x80);
    Job job(Socket::Bare().Add(Yuv(176, 144)), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    ASSERT_TRUE(job.Open());
    const auto sample = Adopt(kst_create_media_sample());
    int32_t output = -1;

    ASSERT_FALSE(Transcoder_pull(job.Get(), &output, sample.get()));
    ASSERT_EQ(job.LastError(), kInputNeeded);
    EXPECT_TRUE(Transcoder_push(job.Get(), 0, MakeSample({picture, 0, 0.04}).get()));
    EXPECT_EQ(job.LastError(), Error()) << job.LastError();

    ASSERT_TRUE(Transcoder_pull(job.Get(), &output, sample.get()));
    ASSERT_FALSE(Transcoder_pull(job.Get(), &output, sample.get()));
    ASSERT_EQ(job.LastError(), kInputNeeded);
    EXPECT_TRUE(Transcoder_endOfStream(job.Get(), 0));
    EXPECT_EQ(job.LastError(), Error()) << job.LastError();
}

// Transport streams of ffmpeg, whose clocks begin at 1.4 s: one whose video is much shorter than its sound, and one
// whose streams last alike. With the corpus, also one of another multiplexer.
std::vector<Path> TransportStreams() {
    std::vector<Path> files = {
        referee::Fixture("uneven.ts",
                         referee::VideoSource(320, 240, 50) + " -f lavfi -i sine=d=6:r=48000 -c:v libx264 -c:a aac"),
        referee::Fixture("even.ts", referee::VideoSource(320, 240, 100) + referee::AudioSource(48000, 2, 4.0) +
                                        " -c:v libx264 -c:a aac"),
    };
    if (corpus::Missing({"mpegts/test.ts"}).empty()) files.push_back(corpus::File("mpegts/test.ts"));
    return files;
}

// Of each media type, the duration of the first stream: the pictures' as ffprobe gives it, the sound's as ffmpeg
// decodes it (ffprobe ends sound one frame after its last PTS, though the last PES packet may hold a dozen frames).
std::map<std::string, double> RefereeDurations(const Path& file) {
    std::map<std::string, double> durations;
    for (const referee::Record& stream : referee::Probe(file)) {
        durations.try_emplace(stream.at("codec_type"), std::stod(stream.at("duration")));
    }
    constexpr int kRate = 48000;
    durations["audio"] =
        static_cast<double>(referee::DecodeAudio(file, "-ac 1 -ar " + std::to_string(kRate)).size()) / kRate;
    return durations;
}

TEST(ApplicationUse, EachStreamOfATransportStreamHasItsOwnDuration) {
    for (const Path& file : TransportStreams()) {
        const std::map<std::string, double> expected = RefereeDurations(file);
        const Socket socket = Probe(file);
        ASSERT_EQ(socket.PinCount(), 2) << file;
        for (int32_t i = 0; i < socket.PinCount(); ++i) {
            KstStreamInfo* info = socket.PinAt(i).Info();
            const char* type = StreamInfo_mediaType(info) == KST_MEDIA_TYPE_VIDEO ? "video" : "audio";
            EXPECT_NEAR(StreamInfo_duration(info), expected.at(type), 0.1) << file << " " << type;
        }
    }
}

TEST(ApplicationUse, ProgressRisesFromTheStartOfTheInputToItsLongestStream) {
    struct Record {
        std::vector<double> times;
        double total = -1;
        double last = -1;
    };
    for (const Path& file : TransportStreams()) {
        Record record;
        Job job(Socket::File(file), Socket::NewFile("progress.ts").Add(Video()).Add(Audio()));
        Transcoder_setProgressCallback(
            job.Get(),
            [](double time, double total, void* self) {
                static_cast<Record*>(self)->times.push_back(time);
                static_cast<Record*>(self)->total = total;
            },
            &record);
        Transcoder_setContinueCallback(
            job.Get(),
            [](double time, void* self) -> KstBool {
                static_cast<Record*>(self)->last = time;
                return true;
            },
            &record);
        ASSERT_TRUE(job.Run()) << file;

        const std::map<std::string, double> durations = RefereeDurations(file);
        const double longest = std::max(durations.at("video"), durations.at("audio"));
        ASSERT_FALSE(record.times.empty()) << file;
        EXPECT_NEAR(record.times.front(), 0, 0.05) << file;
        EXPECT_TRUE(std::ranges::is_sorted(record.times)) << file;
        EXPECT_NEAR(record.total, longest, 0.1) << file;
        EXPECT_NEAR(record.last, record.total, 0.02 * record.total) << file;
    }
}

// The frame in front of layer III that holds the "Info" or "Xing" tag is coded at whatever rate holds the tag.
TEST(ApplicationUse, AnMp3IsDescribedAtTheRateOfItsFramesOfSound) {
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        {"low_cbr.mp3", "-ar 48000 -ac 1 -b:a 32k"},  // An "Info" frame at 64 kbit/s in front of 32 kbit/s.
        {"cbr.mp3", "-ar 44100 -ac 2 -b:a 128k"},
        {"vbr.mp3", "-ar 44100 -ac 2 -q:a 4"},  // A "Xing" frame in front of frames of many rates.
    };
    for (const auto& c : cases) {
        const Path file =
            referee::Fixture(c.name, std::string("-f lavfi -i sine=d=3 ") + c.options + " -c:a libmp3lame");
        const double expected = std::stod(referee::Probe(file).at(0).at("bit_rate"));
        const double bitRate = StreamInfo_bitrate(Probe(file).PinAt(0).Info());
        EXPECT_NEAR(bitRate, expected, 0.02 * expected) << c.name;
    }
}

}  // namespace
}  // namespace test
