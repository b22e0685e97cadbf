// Sockets that an application uses again, or gives what the library cannot take: each is refused with its cause, or
// described afresh, never taken for what it was before.
#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

// Errors that carry a hint are compared with these, which are made from a code alone, so the tests
// check the hints apart.
const Error kInvalidParameter = Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER);
const Error kInvalidStream = Error::Codec(KST_CODEC_ERROR_INVALID_STREAM);
const Error kFileExists{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_EXISTS};

// A transport stream of H.264 and AAC, and one of another picture size and MPEG audio.
Path AacTransport() {
    return referee::Fixture(
        "sockets_aac.ts", referee::VideoSource(320, 240, 25) + referee::AudioSource(48000) + " -c:v libx264 -c:a aac");
}

Path Mp2Transport() {
    return referee::Fixture(
        "sockets_mp2.ts", referee::VideoSource(640, 480, 25) + referee::AudioSource(44100) + " -c:v libx264 -c:a mp2");
}

Path Tone() {
    return referee::Fixture("sockets_tone.wav", referee::AudioSource(44100, 2, 0.5));
}

// What ffprobe finds in each stream of a file: its codec and, for video, its size.
std::vector<std::string> Streams(const Path& file) {
    // Gives texts such as "h264 320x240" and "aac 48000 Hz" in the file's order, so two files
    // compare equal when their streams agree in codec, size or rate, and order; bit rate and
    // duration play no part.
    std::vector<std::string> streams;
    for (const referee::Record& stream : referee::Probe(file)) {
        std::string text = stream.at("codec_name");
        if (stream.at("codec_type") == "video") text += " " + stream.at("width") + "x" + stream.at("height");
        if (stream.at("codec_type") == "audio") text += " " + stream.at("sample_rate") + " Hz";
        streams.push_back(text);
    }
    return streams;
}

// The pins name no type, so the streams take after the input's: the tests expect the codec,
// picture size and sample rate to come through unchanged. The name's extension settles the
// container.
Socket CopyOf(std::string_view name) {
    return Socket::NewFile(name).Add(Video()).Add(Audio());
}

TEST(ApplicationSockets, TwoOutputsOfOneFileNameFailWithFileExistsWhateverTheInputs) {
    const std::pair<const char*, const char*> presets[] = {
        {"ipod.mp4.h264.240p", "mp4.h264.aac"},
        {"mp4.h264.aac", "mp4.h264.aac"},
        {"mp4.h264.aac", "ipod.mp4.h264.240p"},
    };
    // One index picks both the presets and the spelling of the path, so three combinations run,
    // not nine: the second, for instance, pairs two equal presets with a path through ".".
    for (int spelling = 0; spelling < 3; ++spelling) {
        const auto [first, second] = presets[spelling];
        const Path file = TempPath("same.mp4");
        const Path folder = file.parent_path();
        // The second output names the file as the first does, or by another way to it.
        const Path other[] = {file, folder / "." / file.filename(),
                              folder / ".." / folder.filename() / file.filename()};
        const Socket one = Socket::Preset(first, "unused");
        const Socket two = Socket::Preset(second, "unused");
        MediaSocket_setFile(one.Get(), file.u16string().c_str());
        MediaSocket_setFile(two.Get(), other[spelling].u16string().c_str());

        // One input, whose streams feed the first output only: the second would be left without a chain.
        Job job({Socket::File(AacTransport())}, {one, two});
        // The clash has to be found at opening, ahead of the complaint about an output without
        // streams, and before anything is written: neither output may leave a file behind.
        ASSERT_FALSE(job.Open()) << other[spelling];
        const Error error = job.LastError();
        EXPECT_EQ(error, kFileExists) << error;
        EXPECT_EQ(error.message, "File exists");
        EXPECT_THAT(error.hint, HasSubstr(file.filename().string()));
        EXPECT_FALSE(std::filesystem::exists(file)) << other[spelling];
    }
}

// A socket that a job has probed, given another file: the second file is described afresh.
TEST(ApplicationSockets, AnInputSocketGivenAnotherFileForgetsWhatWasFoundInTheFirst) {
    // The socket is handed to several jobs in turn. A job writes the pins and the type that it
    // finds into it, which is why they can be read from `input` after Convert.
    const Socket input = Socket::File(AacTransport());
    const Path first = Convert(input, CopyOf("first.ts"));
    EXPECT_EQ(input.PinCount(), 2);
    EXPECT_EQ(MediaSocket_streamType(input.Get()), KST_STREAM_TYPE_MPEG_TS);

    // Naming another file drops what the job found at once, not only at the next job. If the two
    // pins stayed, the second file would be taken for 320x240 H.264 with AAC.
    MediaSocket_setFile(input.Get(), Mp2Transport().u16string().c_str());
    EXPECT_EQ(input.PinCount(), 0);
    EXPECT_EQ(MediaSocket_streamType(input.Get()), KST_STREAM_TYPE_UNKNOWN);
    const Path second = Convert(input, CopyOf("second.ts"));
    EXPECT_EQ(Streams(second), Streams(Mp2Transport()));
    EXPECT_EQ(Streams(first), Streams(AacTransport()));

    // The extension decides again.
    MediaSocket_setFile(input.Get(), Tone().u16string().c_str());
    const Path third = Convert(input, Socket::NewFile("third.wav").Add(Audio()));
    EXPECT_EQ(DecodeAudio(third), DecodeAudio(Tone()));

    // What the application set stays: here the type, which the job found to be the same.
    const Socket typed = Socket::File(AacTransport()).Type(KST_STREAM_TYPE_MPEG_TS);
    Convert(typed, CopyOf("typed.ts"));
    MediaSocket_setFile(typed.Get(), Mp2Transport().u16string().c_str());
    // The same call treats the two facts differently: the type was set before the job and stays,
    // the pins were found by the job and go.
    EXPECT_EQ(MediaSocket_streamType(typed.Get()), KST_STREAM_TYPE_MPEG_TS);
    EXPECT_EQ(typed.PinCount(), 0);
}

// The pins of a socket that the application made from a probe are its own, and stay; a file that they do not
// describe is refused.
TEST(ApplicationSockets, PinsThatDoNotDescribeTheFileAreRefused) {
    // The first file also has another picture size, yet the expected hint names pin #1: the codec
    // decides, and the H.264 pin #0 passes.
    const struct {
        Path file;
        const char* pin;
    } cases[] = {
        {Mp2Transport(), "Input #0 pin #1"},  // AAC where the file has MPEG audio.
        {Tone(), "Input #0 pin #0"},          // H.264 where the file has PCM.
    };
    for (const auto& c : cases) {
        // Pins from a probe count as the application's, so setFile leaves both in place, unlike
        // pins that a job added to its input.
        const Socket input = Probe(AacTransport());
        MediaSocket_setFile(input.Get(), c.file.u16string().c_str());
        // With the type open, the container of the new file is recognised for itself, and what
        // fails is the pin and not the type; that matters for the WAV file.
        MediaSocket_setStreamType(input.Get(), KST_STREAM_TYPE_UNKNOWN);
        ASSERT_EQ(input.PinCount(), 2);
        const Socket output = CopyOf("refused.ts");
        const Error error = ErrorOf(input, output);
        EXPECT_EQ(error, kInvalidParameter) << c.file << ": " << error;
        EXPECT_THAT(error.hint, HasSubstr(c.pin)) << error;
        EXPECT_FALSE(std::filesystem::exists(output.FilePath()));
    }
}

// What `MediaInfo_open` finds of each file, as text.
std::string Described(KstMediaInfo* info) {
    // A file that cannot be opened yields its error as text, so the comparison covers failures
    // too. Otherwise the text is the container's type number followed by one for each pin.
    if (!MediaInfo_open(info)) return "error " + testing::PrintToString(Error::Of(MediaInfo_error(info)));
    const KstMediaSocket* found = MediaSocketList_at(MediaInfo_outputs(info), 0);
    std::string text = std::to_string(MediaSocket_streamType(found));
    const KstMediaPinList* pins = MediaSocket_pins(found);
    for (int32_t i = 0; i < MediaPinList_count(pins); ++i) {
        KstStreamInfo* stream = MediaPin_streamInfo(MediaPinList_at(pins, i));
        text += " " + std::to_string(StreamInfo_streamType(stream));
    }
    return text;
}

// The yardstick: a media info used for one file only has nothing to carry over.
std::string DescribedAlone(const Path& file) {
    const auto info = Adopt(kst_create_media_info());
    MediaSocket_setFile(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), file.u16string().c_str());
    return Described(info.get());
}

TEST(ApplicationSockets, OneMediaInfoProbesOneFileAfterAnother) {
    // Files with two streams and with one are mixed, so a pin or a type left from the file before
    // would show in the text.
    std::vector<Path> files = {
        referee::Fixture("sockets.mp4", referee::VideoSource() + referee::AudioSource() + " -c:v libx264 -c:a aac"),
        referee::Fixture("sockets.aac", referee::AudioSource() + " -c:a aac"),
        referee::Fixture("sockets.mp3", referee::AudioSource() + " -c:a libmp3lame"),
        AacTransport(),
        Tone(),
        Mp2Transport(),
    };
    // With the corpus, every file of it in turn.
    for (const corpus::Entry& entry : corpus::Entries()) files.push_back(entry.path);
    const auto info = Adopt(kst_create_media_info());
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    for (const Path& file : files) {
        // Nothing else resets the info between files; setFile and the next open have to do it.
        MediaSocket_setFile(input, file.u16string().c_str());
        EXPECT_EQ(Described(info.get()), DescribedAlone(file)) << file;
    }
}

TEST(ApplicationSockets, AnInputPushedWithoutAByteFailsAsAnEmptyFile) {
    // The empty file sets the standard: pushed input without a byte has to fail with the same code
    // and hint.
    const Error fromFile = ErrorOf(Socket::File(TempFile("nothing.ts", {})), CopyOf("nothing.mp4"));
    ASSERT_EQ(fromFile, kInvalidStream) << fromFile;
    ASSERT_EQ(fromFile.hint, "The input is empty.");

    // The tables of a transport stream, without a packet of a stream.
    const Bytes all = ReadFile(AacTransport());
    // A transport stream packet has 188 bytes, so these are the first 564 bytes of the file.
    const Bytes tables(all.begin(), all.begin() + 3 * 188);
    for (const bool flush : {false, true}) {
        for (const Bytes& bytes : {Bytes(), tables}) {
            const Socket output = CopyOf("pushed.mp4");
            Job job(Socket::Bare(KST_STREAM_TYPE_MPEG_TS), output);
            ASSERT_TRUE(job.Open());
            if (!bytes.empty()) {
                ASSERT_TRUE(Transcoder_push(job.Get(), 0, MakeSample({bytes}).get())) << job.LastError();
            }
            // Opening and pushing succeed, as more bytes might still come; the failure belongs to
            // the call that ends the input, be it the flush of the whole job or the end of input
            // 0.
            EXPECT_FALSE(flush ? Transcoder_flush(job.Get()) : Transcoder_endOfStream(job.Get(), 0));
            const Error error = job.LastError();
            EXPECT_EQ(error, kInvalidStream) << error;
            EXPECT_EQ(error.hint, bytes.empty() ? "The input is empty." : "The input ended before a stream was found.");
            EXPECT_THAT(error.block, HasSubstr("demuxer"));
            EXPECT_FALSE(std::filesystem::exists(output.FilePath()));
        }
    }
    // The other containers that are pushed as bytes.
    for (const int32_t type : {KST_STREAM_TYPE_MPEG_PS, KST_STREAM_TYPE_H264}) {
        Job job(Socket::Bare(type), CopyOf("pushed.mp4"));
        ASSERT_TRUE(job.Open());
        EXPECT_FALSE(Transcoder_endOfStream(job.Get(), 0));
        EXPECT_EQ(job.LastError(), kInvalidStream) << type;
        EXPECT_EQ(job.LastError().hint, "The input is empty.") << type;
    }
    // Described as it is pushed: the same cause, before and after an empty push.
    for (const int32_t type : {KST_STREAM_TYPE_MPEG_TS, KST_STREAM_TYPE_MPEG_PS, KST_STREAM_TYPE_H264}) {
        for (const bool emptyPush : {false, true}) {
            const auto info = Adopt(kst_create_media_info());
            MediaSocket_setStreamType(MediaSocketList_at(MediaInfo_inputs(info.get()), 0), type);
            ASSERT_TRUE(MediaInfo_open(info.get()));
            if (emptyPush) {
                // A push of zero bytes is accepted but counts as no input, so the hint stays the
                // same as without it.
                ASSERT_TRUE(MediaInfo_push(info.get(), 0, MakeSample({Bytes()}).get()));
            }
            EXPECT_FALSE(MediaInfo_endOfStream(info.get(), 0));
            const Error error = Error::Of(MediaInfo_error(info.get()));
            EXPECT_EQ(error, kInvalidStream) << type << ": " << error;
            EXPECT_EQ(error.hint, "The input is empty.") << type << ": " << error;
            EXPECT_THAT(error.block, HasSubstr("demuxer")) << type;
        }
    }
}

TEST(ApplicationSockets, APushedPictureShorterThanItsPinIsRefusedWithBothSizes) {
    Job job(Socket::Bare().Add(Yuv(176, 144)), Socket::Bare().Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO)));
    ASSERT_TRUE(job.Open());
    // A whole picture takes 176 * 144 * 3 / 2 = 38016 bytes; this one has only the 25344 of a luma
    // plane. The push itself must fail, and the hint gives both numbers.
    const Bytes shortPicture(176 * 144, 0x80);
    EXPECT_FALSE(Transcoder_push(job.Get(), 0, MakeSample({shortPicture, 0, 0.04}).get()));
    const Error error = job.LastError();
    EXPECT_EQ(error, kInvalidParameter) << error;
    EXPECT_THAT(error.hint, HasSubstr("25344 bytes"));
    EXPECT_THAT(error.hint, HasSubstr("38016"));
    EXPECT_THAT(error.hint, HasSubstr("input #0"));
}

TEST(ApplicationSockets, AnEmptyFileNameIsRefusedAsSuch) {
    // Of a preset, whose type is known, and of a socket whose type the extension was to give.
    for (const Socket& output : {Socket::Preset("mp3.44100hz.128kbps", "unused"), Socket::Bare().Add(Audio())}) {
        // An empty name is not the same as no name: a bare socket whose file was never set is one
        // for pushing, and opens in the tests above.
        MediaSocket_setFile(output.Get(), u"");
        const Error error = ErrorOf(Socket::File(Tone()), output);
        EXPECT_EQ(error, kInvalidParameter) << error;
        EXPECT_EQ(error.hint, "Output #0 has an empty file name.");
    }
    // The outcome must not depend on whether the type was given or left to the extension, which an
    // empty name lacks.
    for (const int32_t type : {KST_STREAM_TYPE_WAVE, KST_STREAM_TYPE_UNKNOWN}) {
        const Socket input = Socket::Bare(type);
        MediaSocket_setFile(input.Get(), u"");
        const Error error = ErrorOf(input, Socket::NewFile("from_nothing.wav").Add(Audio()));
        EXPECT_EQ(error, kInvalidParameter) << error;
        EXPECT_EQ(error.hint, "Input #0 has an empty file name.");
    }
}

TEST(ApplicationSockets, AStartPositionPastTheEndSaysWhereTheEndIs) {
    const struct {
        const char* name;
        std::string arguments;
    } cases[] = {
        {"past.wav", referee::AudioSource(44100, 2, 2.0)},
        {"past.mp3", referee::AudioSource(44100, 2, 2.0) + " -c:a libmp3lame"},
        {"past.mp4", referee::VideoSource(176, 144, 50) + referee::AudioSource(48000, 2, 2.0) + " -c:v libx264"},
        {"past.ts", referee::VideoSource(176, 144, 50) + referee::AudioSource(48000, 2, 2.0) + " -c:v libx264"},
        {"past.ogg", referee::AudioSource(44100, 2, 2.0) + " -c:a libvorbis"},
    };
    // Raw pictures, whose end follows from the file's size: 50 pictures at 25 a second.
    const Path pictures = referee::Fixture("sockets_past.yuv", referee::VideoSource(176, 144, 50));
    // Raw pictures carry no header, so the pin has to give their size: 1900800 bytes at 38016 a
    // picture are the 50 pictures.
    const Error raw =
        ErrorOf(Socket::File(pictures).Add(Yuv(176, 144)).StartAt(30), Socket::NewFile("late.yuv").Add(Video()));
    EXPECT_EQ(raw, kInvalidParameter) << raw;
    EXPECT_THAT(raw.hint, HasSubstr("it ends at 2 s."));
    // The counterpart: 1.5 s lies before the end and must work, so a start position in raw
    // pictures is not refused as such.
    EXPECT_EQ(
        ErrorOf(Socket::File(pictures).Add(Yuv(176, 144)).StartAt(1.5), Socket::NewFile("later.yuv").Add(Video())),
        Error());

    for (const auto& c : cases) {
        const Path file = referee::Fixture(std::string("sockets_") + c.name, c.arguments);
        const Error error =
            ErrorOf(Socket::File(file).StartAt(30), Socket::NewFile("late.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
        EXPECT_EQ(error, kInvalidParameter) << c.name << ": " << error;
        EXPECT_THAT(error.hint, HasSubstr("30 s")) << c.name;
        // Coded audio may fill up its last frame, so only the start of the number is checked here,
        // which 2.02 s would meet as well; the raw pictures above must say exactly 2 s.
        EXPECT_THAT(error.hint, HasSubstr("ends at 2")) << c.name << ": " << error.hint;
    }
}

// A position that is not a time names none; -1 is the beginning, as ffmpeg's -ss takes it.
TEST(ApplicationSockets, AStartPositionThatIsNotATimeIsRefused) {
    const Path tone = referee::Fixture("sockets_position.wav", referee::AudioSource(44100, 2, 1.0));
    const Path transport =
        referee::Fixture("sockets_position.ts", referee::VideoSource(176, 144, 25) + " -c:v mpeg2video");
    const Path pictures = referee::Fixture("sockets_position.yuv", referee::VideoSource(176, 144, 25));
    // Makes new sockets on each call, so that no start position and nothing that a job found
    // reaches the next loop.
    const auto inputs = [&] {
        return std::vector<std::pair<const char*, Socket>>{
            {"WAV", Socket::File(tone)},
            {"TS", Socket::File(transport)},
            {"raw pictures", Socket::File(pictures).Add(Yuv(176, 144))},
            {"pushed TS", Socket::Bare(KST_STREAM_TYPE_MPEG_TS)},
        };
    };
    const auto output = [](const char* name) {
        // The names are compared as string views, because comparing two char pointers would
        // compare addresses. Audio goes to WAV, and the inputs with pictures go to raw video.
        return std::string_view(name) == std::string_view("WAV")
                   ? Socket::NewFile("position.wav").Add(Audio())
                   : Socket::NewFile("position.yuv").Add(Video(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO));
    };
    const struct {
        double position;
        const char* text;
    } notTimes[] = {{std::nan(""), "NaN"}, {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& [position, text] : notTimes) {
        for (auto& [name, input] : inputs()) {
            Job job(input.StartAt(position), output(name));
            // Opening itself refuses these, for the pushed stream too, as nothing about the input
            // is needed to tell that the value is not a time.
            EXPECT_FALSE(job.Open()) << name << " from " << text;
            EXPECT_EQ(job.LastError(), kInvalidParameter) << name << " from " << text;
            EXPECT_THAT(job.LastError().hint, HasSubstr(std::string("input #0, ") + text + ", is not a time"))
                << name << ": " << job.LastError();
        }
    }
    // Positive infinity is taken as a time later than any end, so it gets the other message.
    for (auto& [name, input] : inputs()) {
        // A pushed stream has no end known in advance to hold the position against.
        if (std::string_view(name) == "pushed TS") continue;
        const Error past = ErrorOf(input.StartAt(std::numeric_limits<double>::infinity()), output(name));
        EXPECT_EQ(past, kInvalidParameter) << name << ": " << past;
        EXPECT_THAT(past.hint, HasSubstr("lies past its end")) << name;
    }
    for (auto& [name, input] : inputs()) {
        if (std::string_view(name) == "pushed TS") continue;
        EXPECT_EQ(ErrorOf(input.StartAt(-1.0), output(name)), Error()) << name;
    }
    // Taking -1 without an error is not enough: the output has to equal, byte for byte, that of a
    // job without a start position.
    EXPECT_EQ(ReadFile(Convert(Socket::File(tone).StartAt(-1.0), Socket::NewFile("early.wav").Add(Audio()))),
              ReadFile(Convert(Socket::File(tone), Socket::NewFile("whole.wav").Add(Audio()))));
}

}  // namespace
}  // namespace test
