// The calls of the C interface in the cases that the header and docs/guide.md name: a selection of a transport stream
// that is out of range, the end of an input that does not exist, a flush of a job whose outputs are pulled, a
// media-information object used again after a failure, and pictures pushed with tightly packed rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using Value = std::variant<int64_t, double, std::u16string>;

Socket WithParam(Socket socket, const char* name, const Value& value) {
    KstParameterList* list = MediaSocket_params(socket.Get());
    KstParameter* parameter = nullptr;
    if (const auto* number = std::get_if<int64_t>(&value)) {
        auto* made = kst_create_int_parameter();
        IntParameter_setValue(made, *number);
        parameter = made;
    } else if (const auto* real = std::get_if<double>(&value)) {
        auto* made = kst_create_float_parameter();
        FloatParameter_setValue(made, *real);
        parameter = made;
    } else {
        auto* made = kst_create_string_parameter();
        StringParameter_setValue(made, reinterpret_cast<const KstChar16*>(std::get<std::u16string>(value).c_str()));
        parameter = made;
    }
    const auto owned = Adopt(parameter);
    Parameter_setName(parameter, name);
    EXPECT_TRUE(ParameterList_add(list, parameter));
    return socket;
}

Path TransportStream() {
    return referee::Fixture("calls_programs.ts", referee::VideoSource() + " " + referee::AudioSource() +
                                                     " -map 0 -map 1 -program program_num=5:st=0:st=1"
                                                     " -c:v mpeg2video -c:a mp2 -shortest");
}

Path SilentVideo() {
    return referee::Fixture("calls_silent.mp4", referee::VideoSource() + " -c:v libx264 -preset veryfast");
}

Path Tone() {
    return referee::Fixture("calls_tone.wav", referee::AudioSource(44100, 2, 1));
}

Bytes RawTone() {
    return ReadFile(referee::Fixture("calls_tone.pcm", referee::AudioSource(44100, 2, 1) + " -f s16le"));
}

struct SelectionCase {
    const char* name;
    const char* parameter;
    Value value;
    const char* hint;
};

// docs/parameters.md: each is refused at open with the parameter, its value and its range, before any pin is paired.
TEST(DocumentedCalls, ARefusedSelectionOfATransportStreamNamesTheParameter) {
    const SelectionCase cases[] = {
        {"PID 9000", KST_PARAM_DEMUXER_MPEG_PACKET_ID, int64_t{9000},
         "DEMUXER_MPEG_PACKET_ID is 9000; it takes an integer from 0 to 8191."},
        {"PID -1", KST_PARAM_DEMUXER_MPEG_PACKET_ID, int64_t{-1},
         "DEMUXER_MPEG_PACKET_ID is -1; it takes an integer from 0 to 8191."},
        {"PID as a string", KST_PARAM_DEMUXER_MPEG_PACKET_ID, u"256",
         "DEMUXER_MPEG_PACKET_ID is the string \"256\"; it takes an integer from 0 to 8191."},
        {"PID as a float", KST_PARAM_DEMUXER_MPEG_PACKET_ID, 256.0,
         "DEMUXER_MPEG_PACKET_ID is a float (256); it takes an integer from 0 to 8191."},
        {"program 70000", KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, int64_t{70000},
         "DEMUXER_MPEG_PROGRAM_NUMBER is 70000; it takes an integer from 0 to 65535."},
        {"program as a string", KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, u"5",
         "DEMUXER_MPEG_PROGRAM_NUMBER is the string \"5\"; it takes an integer from 0 to 65535."},
        {"program as a float", KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, 5.5,
         "DEMUXER_MPEG_PROGRAM_NUMBER is a float (5.5); it takes an integer from 0 to 65535."},
    };
    for (const SelectionCase& c : cases) {
        // The same of an output that gets no stream of the input, and of one that would get them all.
        for (const Socket& output : {Socket::NewFile("calls_selected.ts").Add(Audio()),
                                     Socket::NewFile("calls_selected.ts").Add(Video()).Add(Audio())}) {
            const Error error = ErrorOf(Socket::File(TransportStream()), WithParam(output, c.parameter, c.value));
            EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << c.name << ": " << error;
            EXPECT_EQ(error.hint, c.hint) << c.name;
        }
    }
}

// An output whose pins find nothing to take says what it asked for, not which connection ids the pins carry, which
// the application never set.
TEST(DocumentedCalls, AnOutputThatFindsNoStreamSaysWhatItAskedFor) {
    struct Case {
        const char* name;
        Path input;
        Socket output;
        const char* hint;
    };
    const Case cases[] = {
        {"an absent program", TransportStream(),
         WithParam(Socket::NewFile("calls_absent.ts").Add(Audio()), KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER, int64_t{7}),
         "Output #0 pin #0 takes audio, and no stream of the inputs that output #0 keeps (program 7) is audio."},
        {"an absent packet id", TransportStream(),
         WithParam(Socket::NewFile("calls_absent.ts").Add(Video()), KST_PARAM_DEMUXER_MPEG_PACKET_ID, int64_t{4000}),
         "Output #0 pin #0 takes video, and no stream of the inputs that output #0 keeps (packet id 4000) is video."},
        {"sound of a silent input", SilentVideo(), Socket::NewFile("calls_sound.ts").Add(Audio()),
         "Output #0 pin #0 takes audio, and no stream of the inputs is audio."},
    };
    for (const Case& c : cases) {
        const Error error = ErrorOf(Socket::File(c.input), c.output);
        EXPECT_EQ(error, Error::Transcoder(KST_TRANSCODER_ERROR_NO_CHAIN)) << c.name << ": " << error;
        EXPECT_EQ(error.hint, c.hint) << c.name;
    }
}

// transcoder.h: an index that names no input is refused, as `Transcoder_push` refuses it, both before a pushed
// container has revealed its streams and after; the input that exists still ends.
TEST(DocumentedCalls, TheEndOfAnInputThatDoesNotExistIsRefused) {
    struct Case {
        const char* name;
        Socket input;
    };
    const Case cases[] = {
        {"pushed PCM", Socket::Bare().Add(Pcm(44100, 2))},
        {"pushed transport stream", Socket::Bare(KST_STREAM_TYPE_MPEG_TS)},
        {"file", Socket::File(Tone())},
    };
    for (const Case& c : cases) {
        Job job(c.input, Socket::NewFile("calls_ended.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        ASSERT_TRUE(job.Open()) << c.name;
        for (const int32_t index : {-2, -1, 1, 2, 3}) {
            EXPECT_FALSE(Transcoder_endOfStream(job.Get(), index)) << c.name << ", input " << index;
            EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << c.name << ", " << index;
            EXPECT_NE(job.LastError().hint.find("input #" + std::to_string(index)), std::string::npos)
                << job.LastError();
        }
        // A pushed container that has had no byte is empty.
        EXPECT_EQ(Transcoder_endOfStream(job.Get(), 0) != 0, c.input.PinCount() != 0) << c.name;
    }
}

std::vector<Packet> PullToTheEnd(KstTranscoder* transcoder) {
    std::vector<Packet> packets;
    const auto sample = Adopt(kst_create_media_sample());
    int32_t output = -1;
    while (Transcoder_pull(transcoder, &output, sample.get())) {
        const KstMediaBuffer* buffer = MediaSample_buffer(sample.get());
        const auto* data = static_cast<const uint8_t*>(MediaBuffer_data(buffer));
        packets.push_back({Bytes(data, data + MediaBuffer_dataSize(buffer)), MediaSample_startTime(sample.get()),
                           MediaSample_endTime(sample.get()), 0, output});
    }
    EXPECT_EQ(Error::Of(Transcoder_error(transcoder)), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));
    return packets;
}

// docs/guide.md: after the last push, `Transcoder_endOfStream` for each input or `Transcoder_flush`, and pull until the
// end of the stream. Both give the same, and a push after either is refused.
TEST(DocumentedCalls, AFlushOfPulledOutputsLeavesTheRestToBePulled) {
    const struct {
        const char* name;
        Pin output;
    } outputs[] = {
        {"MP3 encode", Audio(KST_STREAM_TYPE_MPEG_AUDIO).Bitrate(128000)},
        {"AAC encode", Audio(KST_STREAM_TYPE_AAC)},
        {"PCM", Audio(KST_STREAM_TYPE_LPCM)},
    };
    const std::vector<Packet> pieces = Cut(RawTone(), 4096);
    for (const auto& [name, pin] : outputs) {
        Job ended(Socket::Bare().Add(Pcm(44100, 2)), Socket::Bare().Add(pin));
        ASSERT_TRUE(ended.Open()) << name;
        const std::vector<Packet> expected = ended.Push(pieces);
        ASSERT_GT(expected.size(), 10u) << name;

        // The pushes that the output held up went in after pulls; the rest waits in the chain.
        Job flushed(Socket::Bare().Add(Pcm(44100, 2)), Socket::Bare().Add(pin));
        ASSERT_TRUE(flushed.Open()) << name;
        std::vector<Packet> pulled = flushed.Push(pieces, 0, false);
        EXPECT_TRUE(Transcoder_flush(flushed.Get())) << name << ": " << flushed.LastError();
        const std::vector<Packet> rest = PullToTheEnd(flushed.Get());
        pulled.insert(pulled.end(), rest.begin(), rest.end());
        EXPECT_TRUE(pulled == expected) << name << ": " << pulled.size() << " samples of " << expected.size();
        EXPECT_FALSE(Transcoder_push(flushed.Get(), 0, MakeSample({Bytes(4096, 0)}).get())) << name;
        EXPECT_EQ(flushed.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM)) << name;
    }

    // The bytes of a transport stream, whose sound is copied and whose pictures are decoded.
    const std::vector<Packet> bytes = Cut(ReadFile(TransportStream()), 1000);
    const auto pulledSockets = [] {
        return std::vector{Socket::Bare().Add(Audio()), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO))};
    };
    Job ended({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, pulledSockets());
    ASSERT_TRUE(ended.Open());
    const std::vector<Packet> expected = ended.Push(bytes);
    ASSERT_FALSE(expected.empty());
    Job flushed({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, pulledSockets());
    ASSERT_TRUE(flushed.Open());
    std::vector<Packet> pulled = flushed.Push(bytes, 0, false);
    EXPECT_TRUE(Transcoder_flush(flushed.Get())) << flushed.LastError();
    const std::vector<Packet> rest = PullToTheEnd(flushed.Get());
    pulled.insert(pulled.end(), rest.begin(), rest.end());
    EXPECT_TRUE(pulled == expected) << pulled.size() << " samples of " << expected.size();
}

// transcoder.h: a flush ends all inputs as `Transcoder_endOfStream` does, and one with nothing left to give has done
// its job; END_OF_STREAM is what a pull says then, not a flush.
TEST(DocumentedCalls, AFlushAfterEverythingWasPulledSucceeds) {
    std::vector<Packet> pictures;
    for (int index = 0; index < 30; ++index) {
        pictures.push_back({Bytes(64 * 48 * 3 / 2, static_cast<uint8_t>(index * 8)), index / 25.0});
    }
    const struct {
        const char* name;
        Pin output;
    } outputs[] = {
        {"pictures", Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)},
        {"H.264", Video(KST_STREAM_TYPE_H264)},
    };
    for (const auto& [name, pin] : outputs) {
        for (const bool endFirst : {true, false}) {
            Job job(Socket::Bare().Add(Yuv(64, 48)), Socket::Bare().Add(pin));
            ASSERT_TRUE(job.Open()) << name;
            std::vector<Packet> pulled = job.Push(pictures, 0, false);
            EXPECT_TRUE(endFirst ? Transcoder_endOfStream(job.Get(), 0) : Transcoder_flush(job.Get())) << name;
            const std::vector<Packet> rest = PullToTheEnd(job.Get());
            EXPECT_EQ(pulled.size() + rest.size(), 30u) << name;
            EXPECT_TRUE(Transcoder_flush(job.Get())) << name << ", " << endFirst << ": " << job.LastError();
            EXPECT_TRUE(Transcoder_flush(job.Get())) << name << ", " << endFirst << ": " << job.LastError();
            EXPECT_TRUE(Transcoder_endOfStream(job.Get(), 0)) << name << ": " << job.LastError();
            PullToTheEnd(job.Get());
        }
    }
    // A pushed container likewise.
    Job pushed({Socket::Bare(KST_STREAM_TYPE_MPEG_TS)}, {Socket::Bare().Add(Audio())});
    ASSERT_TRUE(pushed.Open());
    EXPECT_FALSE(pushed.Push(Cut(ReadFile(TransportStream()), 4096)).empty());
    EXPECT_TRUE(Transcoder_flush(pushed.Get())) << pushed.LastError();
    EXPECT_TRUE(Transcoder_endOfStream(pushed.Get(), 0)) << pushed.LastError();
}

// A failed open leaves nothing of the file described before it, as a fresh object has nothing.
TEST(DocumentedCalls, AFailedOpenOfAMediaInfoLeavesNoOutputs) {
    const Bytes mp4 = ReadFile(SilentVideo());
    const struct {
        const char* name;
        Path file;
    } failures[] = {
        {"a missing file", TempPath("calls_missing.mp4")},
        {"a damaged MP4", TempFile("calls_damaged.mp4", Bytes(mp4.begin(), mp4.begin() + 40))},
        {"an unknown extension", TempFile("calls_unknown.xyz", mp4)},
    };
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    for (const auto& [name, file] : failures) {
        ASSERT_TRUE(MediaSocket_setFile(input, TransportStream().u16string().c_str()));
        ASSERT_TRUE(MediaInfo_open(info.get()));
        ASSERT_EQ(MediaSocketList_count(MediaInfo_outputs(info.get())), 1);

        ASSERT_TRUE(MediaSocket_setFile(input, file.u16string().c_str()));
        EXPECT_FALSE(MediaInfo_open(info.get())) << name;
        EXPECT_FALSE(MediaInfo_isReady(info.get())) << name;
        EXPECT_EQ(MediaSocketList_count(MediaInfo_outputs(info.get())), 0) << name;
    }
}

// samples.h gives the rows of each format: BGR24 rows are padded to 4 bytes, the luma rows of YV12 and the rows of NV12
// to 2, and the rows of every other format are tight.
TEST(DocumentedCalls, APictureSizeFollowsTheRowsOfItsFormat) {
    const struct {
        int32_t format;
        int32_t width, height;
        int32_t bytes;
    } cases[] = {
        {KST_COLOR_FORMAT_BGR24, 3, 2, 24},  {KST_COLOR_FORMAT_BGR24, 4, 2, 24},  {KST_COLOR_FORMAT_BGR32, 3, 2, 24},
        {KST_COLOR_FORMAT_BGR565, 3, 2, 12}, {KST_COLOR_FORMAT_YV12, 3, 2, 12},   {KST_COLOR_FORMAT_YUV420, 3, 2, 10},
        {KST_COLOR_FORMAT_NV12, 3, 2, 12},   {KST_COLOR_FORMAT_YUY2, 4, 2, 16},   {KST_COLOR_FORMAT_GRAY, 3, 3, 9},
        {KST_COLOR_FORMAT_YUV420, 0, 2, 0},  {KST_COLOR_FORMAT_UNKNOWN, 3, 2, 0},
    };
    const auto sample = Adopt(kst_create_media_sample());
    for (const auto& c : cases) {
        EXPECT_EQ(MediaSample_videoBufferSizeInBytes(sample.get(), c.width, c.height, c.format), c.bytes)
            << "format " << c.format << " at " << c.width << "x" << c.height;
    }
}

// A picture of BGR24 pushed with tightly packed rows, of a width that is not a multiple of 4, is taken as the same
// picture with padded rows.
TEST(DocumentedCalls, APictureWithTightlyPackedRowsIsTaken) {
    constexpr int32_t kWidth = 18;
    constexpr int32_t kHeight = 10;
    const Bytes tight = [] {
        Bytes bytes(kWidth * kHeight * 3);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 54);
        return bytes;
    }();
    Bytes padded;
    const size_t stride = (kWidth * 3 + 3) / 4 * 4;
    for (int32_t row = 0; row < kHeight; ++row) {
        padded.insert(padded.end(), tight.begin() + row * kWidth * 3, tight.begin() + (row + 1) * kWidth * 3);
        padded.resize(padded.size() + stride - kWidth * 3);
    }
    const auto sample = Adopt(kst_create_media_sample());
    ASSERT_EQ(static_cast<int32_t>(padded.size()),
              MediaSample_videoBufferSizeInBytes(sample.get(), kWidth, kHeight, KST_COLOR_FORMAT_BGR24));

    const auto pulled = [&](const Bytes& picture) {
        const Pin in =
            Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Size(kWidth, kHeight).FrameRate(25).Color(KST_COLOR_FORMAT_BGR24);
        const Pin out = Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Color(KST_COLOR_FORMAT_YUV420);
        Job job(Socket::Bare().Add(in), Socket::Bare().Add(out));
        EXPECT_TRUE(job.Open());
        return Join(job.Push({{picture, 0.0, 0.04}, {picture, 0.04, 0.08}}));
    };
    const Bytes fromPadded = pulled(padded);
    ASSERT_EQ(fromPadded.size(), 2u * (kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2)));
    EXPECT_TRUE(pulled(tight) == fromPadded);

    // A picture shorter than either is still refused.
    const Pin in =
        Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO).Size(kWidth, kHeight).FrameRate(25).Color(KST_COLOR_FORMAT_BGR24);
    Job job(Socket::Bare().Add(in), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    ASSERT_TRUE(job.Open());
    EXPECT_FALSE(Transcoder_push(job.Get(), 0, MakeSample({Bytes(tight.size() - 1, 0), 0.0, 0.04}).get()));
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));
}

// samples.h: a time is seconds or KST_NO_TIME. A pulled picture ends at its start and its duration, a pulled piece of
// sound at its start and the length of its samples; a coded sample may say no end, never one at or before its start.
TEST(DocumentedCalls, APulledSampleEndsAfterItStartsOrSaysNoEnd) {
    constexpr double kPicture = 1 / 25.0;
    const std::string pictures = referee::VideoSource(176, 144, 10);
    const std::string sound = referee::AudioSource(48000, 2, 0.5);
    const struct {
        const char* name;
        std::string coding;
        bool video;
        bool raw;  ///< Whether it is pulled decoded.
    } cases[] = {
        {"h264.ts", pictures + "-c:v libx264", true, true},
        {"h264.mp4", pictures + "-c:v libx264", true, true},
        {"mpeg2.mpg", pictures + "-c:v mpeg2video", true, true},
        {"mpeg4.avi", pictures + "-c:v mpeg4", true, true},
        {"mjpeg.avi", pictures + "-c:v mjpeg", true, true},
        {"h263.3gp", pictures + "-c:v h263", true, true},
        {"vp8.webm", pictures + "-c:v libvpx", true, true},
        {"h264-coded.mp4", pictures + "-c:v libx264", true, false},
        {"pcm.wav", sound + "-c:a pcm_s16le", false, true},
        {"aac.m4a", sound + "-c:a aac", false, true},
        {"mp2.ts", sound + "-c:a mp2", false, true},
        {"ac3.ac3", sound + "-c:a ac3", false, true},
        {"vorbis.ogg", sound + "-c:a libvorbis", false, true},
        {"aac-coded.m4a", sound + "-c:a aac", false, false},
    };
    const auto pushedH264 = [&] {
        // A bare H.264 stream pushed a unit at a time, as its packets lie in the file.
        const Path file = referee::Fixture("ends-h264.h264", pictures + "-c:v libx264");
        const Bytes stream = ReadFile(file);
        std::vector<Packet> packets;
        for (const referee::Record& packet : referee::Probe(file, "-show_packets")) {
            const auto first = stream.begin() + std::stoi(packet.at("pos"));
            packets.push_back({Bytes(first, first + std::stoi(packet.at("size")))});
        }
        const Pin input = Yuv(176, 144).Set(StreamInfo_setStreamType, KST_STREAM_TYPE_H264);
        Job job(Socket::Bare().Add(input), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
        EXPECT_TRUE(job.Open());
        return job.Push(packets);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Path file = referee::Fixture(std::string("ends-") + c.name, c.coding);
        const int32_t type = c.raw ? (c.video ? KST_STREAM_TYPE_UNCOMPRESSED_VIDEO : KST_STREAM_TYPE_LPCM) : 0;
        const Pin pin = c.video ? Video(type) : Audio(type).Bits(16);
        // From the start and from a start position; and pictures that the application pushes.
        std::vector<Packet> pulled = PullAll(Socket::File(file), pin);
        const std::vector<Packet> later = PullAll(Socket::File(file).StartAt(0.2), pin);
        pulled.insert(pulled.end(), later.begin(), later.end());
        if (std::string_view(c.name) == "h264.ts") {
            const std::vector<Packet> pushed = pushedH264();
            pulled.insert(pulled.end(), pushed.begin(), pushed.end());
        }
        ASSERT_FALSE(pulled.empty());
        const auto wrong = std::ranges::find_if(pulled, [&](const Packet& packet) {
            const double length = c.video ? kPicture : static_cast<double>(packet.data.size()) / 4 / 48000;
            if (packet.startTime < 0) return true;
            if (!c.raw) return packet.endTime != KST_NO_TIME && packet.endTime <= packet.startTime;
            return std::abs(packet.endTime - packet.startTime - length) > 1e-3;
        });
        EXPECT_EQ(wrong, pulled.end()) << "sample " << wrong - pulled.begin() << " of " << pulled.size() << " at "
                                       << wrong->startTime << " ends at " << wrong->endTime;
    }
}

}  // namespace
}  // namespace test
