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

// Built from a code alone, without hint text, yet they compare equal to errors that carry a hint.
// That is why the tests below check the hint in an expectation of its own.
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

// `file` must not be null, since it is appended to a std::string. The rows of `kInputs` qualify;
// those of `kOutputs` leave the field null and must not be passed here.
Bytes LongSound(const char* file) {
    return ReadFile(referee::Fixture(std::string("stream_") + file, referee::AudioSource(44100, 2, 4.0)));
}

TEST(ApplicationUse, AFailedReadOfAnInputStreamSaysSo) {
    for (const StreamCase& c : kInputs) {
        // With 0 the stream fails from its very start; with 30,000 the beginning can still be
        // read, so the failure comes later. Both must give the same error, and the second value
        // works only while it lies inside each fixture.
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
        // Only the transport stream can be read straight through. The other four containers must
        // be refused with a seek error, not with a read error or a damaged result.
        if (c.type == KST_STREAM_TYPE_MPEG_TS) {
            EXPECT_EQ(error, Error()) << c.name << ": " << error;
            // The reference is the same bytes read from an ordinary file, so reading forward only
            // must not lose or alter a single decoded sample.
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

// Picks a codec that the container can hold; whatever is not named here, MP4 and MPEG-TS at
// present, falls through to AAC. A container added to `kOutputs` may need a line here and a place
// in `NeedsSeeking`.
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
            // The refusal has to come before the first byte is written, so the application is not
            // left with the start of a file that can't be finished.
            EXPECT_TRUE(stream.bytes.empty()) << c.name;
        } else {
            EXPECT_TRUE(job.Run()) << c.name;
            EXPECT_FALSE(stream.bytes.empty()) << c.name;
        }
    }
}

TEST(ApplicationUse, AFailedWriteOfAnOutputStreamSaysSo) {
    for (const StreamCase& c : kOutputs) {
        // One second of tone must fill more than 5,000 bytes in each container, or the second
        // round would meet no failing write and the expectation would not hold.
        for (const int64_t failsFrom : {int64_t{0}, int64_t{5'000}}) {
            AppStream stream;
            stream.failsFrom = failsFrom;
            const Error error = ErrorOf(Socket::File(Tone()), Socket::Stream(c.type, stream).Add(SoundFor(c.type)));
            EXPECT_EQ(error, kStreamWrite) << c.name << " at " << failsFrom << ": " << error;
        }
    }
}

// A stream that counts the library's calls of `open` and `close`, and says that it is open only in between, or never.
struct CountedStream : AppStream {
    using AppStream::AppStream;

    bool answersClosed = false;  ///< `isOpen` always answers false.
    // The true state, which `isOpen` hides when `answersClosed` is set. Reads and writes go by
    // this one, so use outside an open and close pair fails even when the library is told that the
    // stream is closed.
    bool opened = false;
    int opens = 0;
    int closes = 0;
};

// The cast is valid only because `CountedSocket` stores a `CountedStream*` as the context; a
// pointer to another type would compile just as well.
CountedStream& CountedOf(void* context) {
    return *static_cast<CountedStream*>(context);
}

// The socket's callbacks keep a plain pointer to `stream`, so the stream must outlive the socket
// and any job that uses it. The tests declare the stream first for this reason.
Socket CountedSocket(int32_t type, CountedStream& stream) {
    const KstStreamCallbacks callbacks{
        .context = &stream,
        .open = [](void* self) -> KstBool {
            // Each call counts, even one on a stream that is already open, so a superfluous open
            // shows up as a number above 1.
            ++CountedOf(self).opens;
            return CountedOf(self).opened = true;
        },
        .close =
            [](void* self) {
                ++CountedOf(self).closes;
                CountedOf(self).opened = false;
            },
        .isOpen = [](void* self) -> KstBool { return CountedOf(self).opened && !CountedOf(self).answersClosed; },
        .canRead = [](void*) -> KstBool { return true; },
        .canWrite = [](void*) -> KstBool { return true; },
        .canSeek = [](void* self) -> KstBool { return CountedOf(self).canSeek(); },
        .read = [](void* buffer, int32_t size, int32_t* count, void* self) -> KstBool {
            // The check of `opened` comes first, so a read before `open` or after `close` fails
            // without touching the stream's data.
            return CountedOf(self).opened && CountedOf(self).read(buffer, size, count);
        },
        .write = [](const void* buffer, int32_t size, void* self) -> KstBool {
            return CountedOf(self).opened && CountedOf(self).write(buffer, size);
        },
        .size = [](void* self) { return CountedOf(self).size(); },
        .position = [](void* self) { return CountedOf(self).position(); },
        .seek = [](int64_t position, void* self) -> KstBool { return CountedOf(self).seek(position); },
    };
    Socket socket = Socket::Bare(type);
    MediaSocket_setStreamCallback(socket.Get(), &callbacks);
    return socket;
}

TEST(ApplicationUse, WhatTheLibraryOpensItClosesOnceForEachOpen) {
    const struct {
        const char* name;
        bool seekable;
        // A library that trusted `isOpen` would open such a stream again, or skip its close; the
        // counts reveal either.
        bool answersClosed;
        int64_t failsFrom;  // A failing read makes the run fail.
    } cases[] = {
        {"seekable", true, false, INT64_MAX},      {"always closed", true, true, INT64_MAX},
        {"forward only", false, false, INT64_MAX}, {"forward, always closed", false, true, INT64_MAX},
        {"failing read", true, false, 150'000},    {"failing forward read", false, true, 150'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountedStream input(LongSound("long.ts"));
        input.seekable = c.seekable;
        input.answersClosed = c.answersClosed;
        input.failsFrom = c.failsFrom;
        CountedStream output;
        // The output takes over only this setting. It stays seekable, as MP4 requires, and its
        // writes don't fail, so a failed run can come only from the input.
        output.answersClosed = c.answersClosed;
        Job job(CountedSocket(KST_STREAM_TYPE_MPEG_TS, input), CountedSocket(KST_STREAM_TYPE_MP4, output).Add(Audio()));

        ASSERT_TRUE(job.Open());
        // The probe and the job share one open, which lasts until the transcoder is closed.
        EXPECT_EQ(input.opens, 1);
        EXPECT_EQ(input.closes, 0);
        EXPECT_EQ(output.opens, 1);
        EXPECT_EQ(output.closes, 0);
        // One expectation serves both outcomes: with INT64_MAX the run must succeed, with 150,000
        // it must fail. As the job has opened by then, that limit has to lie beyond what opening
        // reads and before the end of the input.
        EXPECT_EQ(Transcoder_run(job.Get()) != 0, c.failsFrom == INT64_MAX) << job.LastError();
        // The end of a run, good or bad, does not close the output; `Transcoder_close` does.
        EXPECT_EQ(output.closes, 0);
        Transcoder_close(job.Get());
        // Compared with the number of opens and not with 1, so opening again during the run is
        // allowed as long as each open has its close.
        EXPECT_EQ(input.closes, input.opens);
        EXPECT_EQ(output.closes, output.opens);
        // After a failed run the output may be incomplete, so it is decoded only where the run
        // succeeded, and only after the close.
        if (c.failsFrom == INT64_MAX) {
            EXPECT_FALSE(DecodeAudio(TempFile("counted.mp4", output.bytes)).empty());
        }
    }

    // A job that fails to open, and a probe.
    CountedStream input(LongSound("long.wav"));
    input.answersClosed = true;
    Job refused(CountedSocket(KST_STREAM_TYPE_WAVE, input), Socket::NewFile("no_video.mp4").Add(Video()));
    ASSERT_FALSE(refused.Open());
    // The input holds sound alone and the output asks for video, so opening fails after the input
    // was opened. The failed call itself must close it, as nothing here calls `Transcoder_close`.
    EXPECT_EQ(input.opens, 1);
    EXPECT_EQ(input.closes, 1);

    CountedStream probed(LongSound("long.wav"));
    const auto info = Adopt(kst_create_media_info());
    MediaSocketList_setAt(MediaInfo_inputs(info.get()), 0, CountedSocket(KST_STREAM_TYPE_WAVE, probed).Get());
    ASSERT_TRUE(MediaInfo_open(info.get())) << Error::Of(MediaInfo_error(info.get()));
    // Unlike a job, a probe keeps nothing open: the stream is opened and closed within the one
    // call of `MediaInfo_open`.
    EXPECT_EQ(probed.opens, 1);
    EXPECT_EQ(probed.closes, 1);
}

}  // namespace
}  // namespace test
