// An application's own streams: a failure to read, write or seek is reported as such, and as soon as it is known.
#include <gmock/gmock.h>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

Path Tone() {
    return referee::Fixture("streams_tone.wav", referee::AudioSource(44100, 2, 1.0));
}

const Error kStreamRead = Error::Codec(KST_CODEC_ERROR_STREAM_READ);
const Error kStreamWrite = Error::Codec(KST_CODEC_ERROR_STREAM_WRITE);
const Error kStreamSeek = Error::Codec(KST_CODEC_ERROR_STREAM_SEEK);

struct StreamCase {
    const char* name;
    int32_t type;
    const char* file;  // An input, as ffmpeg makes it from the tone; none for an output.
};

// Of each container, a sound that fills more than 30,000 bytes.
constexpr StreamCase kInputs[] = {
    {"WAVE", KST_STREAM_TYPE_WAVE, "long.wav"}, {"MPEG-TS", KST_STREAM_TYPE_MPEG_TS, "long.ts"},
    {"MP4", KST_STREAM_TYPE_MP4, "long.mp4"},   {"MP3", KST_STREAM_TYPE_MPEG_AUDIO, "long.mp3"},
    {"Ogg", KST_STREAM_TYPE_OGG, "long.ogg"},
};

Bytes LongSound(const char* file) {
    return ReadFile(referee::Fixture(std::string("stream_") + file, referee::AudioSource(44100, 2, 4.0)));
}

TEST(ApplicationUse, AFailedReadOfAnInputStreamSaysSo) {
    for (const StreamCase& c : kInputs) {
        for (const int64_t failsFrom : {int64_t{0}, int64_t{30'000}}) {
            AppStream stream(LongSound(c.file));
            stream.failsFrom = failsFrom;
            const Error error =
                ErrorOf(Socket::Stream(c.type, stream), Socket::NewFile("read.wav").Add(Audio(KST_STREAM_TYPE_LPCM)));
            EXPECT_EQ(error, kStreamRead) << c.name << " at " << failsFrom << ": " << error;
        }
    }
}

TEST(ApplicationUse, AnInputStreamThatCannotSeekIsReadWhereTheContainerAllows) {
    for (const StreamCase& c : kInputs) {
        AppStream stream(LongSound(c.file));
        stream.seekable = false;
        const Socket output = Socket::NewFile("forward.wav").Add(Audio(KST_STREAM_TYPE_LPCM));
        const Error error = ErrorOf(Socket::Stream(c.type, stream), output);
        if (c.type == KST_STREAM_TYPE_MPEG_TS) {
            EXPECT_EQ(error, Error()) << c.name << ": " << error;
            EXPECT_EQ(DecodeAudio(output.FilePath()), DecodeAudio(TempFile("forward.ts", LongSound(c.file))));
        } else {
            EXPECT_EQ(error, kStreamSeek) << c.name << ": " << error;
            EXPECT_THAT(error.hint, HasSubstr("can seek")) << c.name;
        }
    }
}

constexpr StreamCase kOutputs[] = {
    {"MP4", KST_STREAM_TYPE_MP4}, {"WAVE", KST_STREAM_TYPE_WAVE},      {"WebM", KST_STREAM_TYPE_WEBM},
    {"Ogg", KST_STREAM_TYPE_OGG}, {"MP3", KST_STREAM_TYPE_MPEG_AUDIO}, {"MPEG-TS", KST_STREAM_TYPE_MPEG_TS},
};

Pin SoundFor(int32_t container) {
    if (container == KST_STREAM_TYPE_WEBM || container == KST_STREAM_TYPE_OGG) return Audio(KST_STREAM_TYPE_VORBIS);
    if (container == KST_STREAM_TYPE_MPEG_AUDIO) return Audio(KST_STREAM_TYPE_MPEG_AUDIO);
    if (container == KST_STREAM_TYPE_WAVE) return Audio(KST_STREAM_TYPE_LPCM);
    return Audio(KST_STREAM_TYPE_AAC);
}

// MP4, WAVE and WebM go back to fill in sizes, so they need to seek; the others write straight on.
bool NeedsSeeking(int32_t container) {
    return container == KST_STREAM_TYPE_MP4 || container == KST_STREAM_TYPE_WAVE || container == KST_STREAM_TYPE_WEBM;
}

TEST(ApplicationUse, AnOutputStreamThatCannotSeekIsRefusedAtOpenWhereItMustSeek) {
    for (const StreamCase& c : kOutputs) {
        AppStream stream;
        stream.seekable = false;
        Job job(Socket::File(Tone()), Socket::Stream(c.type, stream).Add(SoundFor(c.type)));
        if (NeedsSeeking(c.type)) {
            EXPECT_FALSE(job.Open()) << c.name;
            EXPECT_EQ(job.LastError(), kStreamSeek) << c.name << ": " << job.LastError();
            EXPECT_THAT(job.LastError().hint, HasSubstr("can seek")) << c.name;
            EXPECT_TRUE(stream.bytes.empty()) << c.name;
        } else {
            EXPECT_TRUE(job.Run()) << c.name;
            EXPECT_FALSE(stream.bytes.empty()) << c.name;
        }
    }
}

TEST(ApplicationUse, AFailedWriteOfAnOutputStreamSaysSo) {
    for (const StreamCase& c : kOutputs) {
        for (const int64_t failsFrom : {int64_t{0}, int64_t{5'000}}) {
            AppStream stream;
            stream.failsFrom = failsFrom;
            const Error error = ErrorOf(Socket::File(Tone()), Socket::Stream(c.type, stream).Add(SoundFor(c.type)));
            EXPECT_EQ(error, kStreamWrite) << c.name << " at " << failsFrom << ": " << error;
        }
    }
}

}  // namespace
}  // namespace test
