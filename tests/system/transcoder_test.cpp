// The transcoder's life cycle, connections, callbacks and failures, on uncompressed streams.
#include <gmock/gmock.h>
#include <kestrune/components.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>

#include "support/compare.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

// The size of the raw pictures that most tests here feed in. Both sides are even, as halving them
// for the 4:2:0 chroma planes requires, and small, so that expected bytes can be compared picture
// by picture.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
// One 4:2:0 picture: 64 * 48 = 3072 bytes of luma, then two chroma planes of 768 bytes each, 4608
// in all. Offsets into raw files are counted in this unit.
constexpr size_t kPictureSize = kWidth * kHeight * 3 / 2;

// By default 16-bit stereo at 44,100 Hz lasting one second, so a position of 0.25 s falls on frame
// 11,025 exactly. Tests that measure progress or time ask for another length.
Path Wave(const std::string& codec = "pcm_s16le", double seconds = 1.0) {
    return referee::Fixture("tone.wav", referee::AudioSource(44100, 2, seconds) + " -c:a " + codec);
}

// Ten pictures with no header at all: nothing in the file tells their size or rate, so a job can
// read it only through a pin that describes them, as `PicturesInput` adds.
Path Pictures() {
    return referee::Fixture("pictures.yuv", referee::VideoSource(kWidth, kHeight, 10) + " -f rawvideo");
}

// The rate is left to the default of `Yuv`; the times expected below (9 / 25.0 for the tenth
// picture) hold only while that is 25 a second.
Socket PicturesInput() {
    return Socket::File(Pictures()).Add(Yuv(kWidth, kHeight));
}

// Each call names a file of its own, so two outputs of one job do not collide. A test that reads
// the result has to keep the socket, or the path that `Convert` returns, since a second call would
// name another file.
Socket WaveOutput(const Pin& pin = Audio()) {
    return Socket::NewFile("out.wav").Add(pin);
}

// One job is taken through its whole life in order: not initialized, not open, open, run to its
// end, closed. Each step relies on the state that the step before it left, so the blocks cannot be
// reordered.
TEST(Transcoder, RefusesOperationsInTheWrongState) {
    const Error invalidOperation = Error::Codec(KST_CODEC_ERROR_INVALID_OPERATION);
    Job job(Socket::File(Wave()), WaveOutput());
    // The job is made while the library is still initialized, so that the refusal comes from
    // opening it. The library is initialized again right after the check, as the rest of this test
    // and the tests after it need it.
    kst_shutdown();
    EXPECT_FALSE(job.Open());
    EXPECT_EQ(job.LastError(), (Error{KST_FACILITY_LIBRARY, KST_LIBRARY_ERROR_NOT_INITIALIZED}));
    kst_initialize();

    // `||` goes on only while the calls return false, so the expectation holds only if all three
    // were refused. The error checked next is then that of the last, the push.
    EXPECT_FALSE(Transcoder_run(job.Get()) || Transcoder_flush(job.Get()) || Transcoder_push(job.Get(), 0, nullptr));
    EXPECT_EQ(job.LastError(), invalidOperation);
    ASSERT_TRUE(job.Open());
    EXPECT_FALSE(job.Open());
    EXPECT_EQ(job.LastError(), invalidOperation);
    // The job has one input, whose index is 0, so 1 is the first index out of range. This is an
    // invalid parameter and not an invalid operation, since the job is open by now.
    EXPECT_FALSE(Transcoder_endOfStream(job.Get(), 1));
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER));

    EXPECT_TRUE(Transcoder_run(job.Get()));
    // Running a finished job does not start it over: it reports the end of the stream.
    EXPECT_FALSE(Transcoder_run(job.Get()));
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));

    Transcoder_close(job.Get());
    // Closing makes the job ready to open again, so the refusal is no longer about its state. It
    // now comes from out.wav, which the run above wrote and which opening does not overwrite.
    EXPECT_FALSE(job.Open());
    EXPECT_EQ(job.LastError(), (Error{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_EXISTS}));
    EXPECT_THAT(job.LastError().hint, HasSubstr("out.wav"));
}

// Each row spoils one thing in a small job. The expected codes keep the causes apart: no chain
// when no pin can be matched, no codec when the type asked for cannot be encoded, and invalid
// parameter when a value or a pin is itself wrong.
TEST(Transcoder, SaysWhyAJobCannotBeBuilt) {
    // Both streams are declared before the table, so that they outlive the sockets made on them.
    AppStream stream;
    AppStream pipe;
    pipe.seekable = false;
    const auto wave = [] { return Socket::File(Wave()); };
    const auto rawOutput = [](const Pin& pin) { return Socket::NewFile("out.yuv").Add(pin); };
    const auto withNullPin = [](const Socket& socket) { return socket.Add(Pin(nullptr)); };
    const Error invalid = Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER);
    const Error unsupported = Error::Codec(KST_CODEC_ERROR_UNSUPPORTED);
    const Error noChain = Error::Transcoder(KST_TRANSCODER_ERROR_NO_CHAIN);
    const Error noCodec = Error::Transcoder(KST_TRANSCODER_ERROR_NO_CODEC);

    const struct {
        const char* name;
        Socket input;
        Socket output;
        Error error;
    } cases[] = {
        {"missing file",
         Socket::File(TempPath("none.wav")),
         WaveOutput(),
         {KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_NOT_FOUND}},
        {"unknown extension", Socket::File(TempFile("a.mpg4", ReadFile(Wave()))), WaveOutput(), unsupported},
        {"unwritable container", wave(), Socket::NewFile("out.avi").Add(Audio()), unsupported},
        {"pushed WAVE", Socket::Bare(KST_STREAM_TYPE_WAVE), WaveOutput(), unsupported},
        {"stream of no type", wave(), Socket::Stream(0, stream).Add(Audio()),
         Error::Transcoder(KST_TRANSCODER_ERROR_UNDEFINED_SOCKET_TYPE)},
        {"no pin to match", wave(), WaveOutput(Video()), noChain},
        {"excluded pin", wave(), WaveOutput(Audio().Connection(-1)), noChain},
        {"video without demultiplexer", Socket::File(TempFile("a.flv", {})).Add(Video(KST_STREAM_TYPE_H263)),
         rawOutput(Video()), noChain},
        {"no such encoder", wave(), Socket::Bare().Add(Audio(KST_STREAM_TYPE_DTS)), noCodec},
        {"HEVC in software", PicturesInput(), Socket::Bare().Add(Video(KST_STREAM_TYPE_HEVC)), noCodec},
        {"to interlaced", PicturesInput(), rawOutput(Video().Scan(KST_SCAN_TYPE_TOP_FIELD_FIRST)),
         Error::Transcoder(KST_TRANSCODER_ERROR_UNSUPPORTED_INTERLACED_CONVERSION)},
        {"rate without its filter", PicturesInput(),
         rawOutput(Video().FrameRate(30).Param(KST_PARAM_VIDEO_FRAME_RATE_FILTER, 0)),
         Error::Transcoder(KST_TRANSCODER_ERROR_UNSUPPORTED_VIDEO_CONVERSION)},
        {"negative crop", PicturesInput(), rawOutput(Video().Param(KST_PARAM_CROP_LEFT, -2)), invalid},
        {"null pin", wave(), withNullPin(WaveOutput()), invalid},
        {"audio to video", Socket::Bare().Add(Pcm(8000, 1).Connection(1)), rawOutput(Video().Connection(1)), invalid},
        {"pin without description", Socket::Bare().Add(Pin(Adopt(kst_create_media_pin())).Connection(1)),
         WaveOutput(Audio().Connection(1)), invalid},
        {"nothing to probe with", Socket::Stream(KST_STREAM_TYPE_WAVE, pipe), WaveOutput(),
         Error::Codec(KST_CODEC_ERROR_STREAM_SEEK)},
        {"nobody pulls", wave(), Socket::Bare().Add(Audio()), Error::Codec(KST_CODEC_ERROR_BUFFERS_FULL)},
        {"nobody pushes", Socket::Bare().Add(Pcm(8000, 1)), WaveOutput(),
         Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED)},
    };
    // The last two rows lack the application's part: nothing takes packets from a bare output, so
    // its buffers fill, and nothing feeds a bare input, so input is needed. The name is printed
    // because the errors of several rows are equal.
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.input, c.output), c.error) << c.name;
}

// The component's own cause stands alone, without a description of its streams after it.
TEST(Transcoder, NamesTheFailingComponentAndItsCause) {
    // Kept in a variable because the hint quotes the path of this very file.
    const Socket output = WaveOutput(Video());
    const Error error = ErrorOf(PicturesInput(), output);
    EXPECT_EQ(error.block, "wav-muxer");
    // The whole hint is compared, not a part of it, so text added at its end fails the test. A
    // change to the types that WAV carries, or to the name of the preset, has to be made here too.
    EXPECT_EQ(error.hint, "UncompressedVideo cannot be written into WAV (\"" + output.FilePath().string() +
                              "\"), which carries only LPCM, ALAW_PCM, MULAW_PCM and G726_ADPCM. The preset "
                              "\"wav.audiocd\" makes WAV from it.");
}

TEST(Transcoder, ConvertsBetweenKindsOfPcm) {
    // The common reference: whatever kind of PCM a row writes, its file is decoded by the referee
    // and held against these samples.
    const auto expected = referee::DecodeAudio(Wave());
    // The same tone as headerless big-endian floats. The pin in `floatInput` therefore has to give
    // the rate, the channels, the width and both format flags.
    const Bytes floats = referee::Ffmpeg("-i " + Quote(Wave()) + " -f f32be -");
    const auto floatInput = [&] {
        return Socket::File(TempFile("in.pcm", floats)).Add(Pcm(44100, 2).Bits(32, KST_PCM_FLOAT | KST_PCM_BIG_ENDIAN));
    };
    // Tolerances are in steps of a 16-bit sample. Eight bits keep only the upper byte, so one step
    // of theirs is 256. Going from 16 bits to 24, 32 or float loses nothing, hence 0, while float
    // back to 16 bits may round by 1.
    const struct {
        Socket input;
        Pin output;
        const char* codec;
        int tolerance;
    } cases[] = {
        {Socket::File(Wave()), Audio(), "pcm_s16le", 0},
        {Socket::File(Wave()), Audio().Bits(8), "pcm_u8", 256},
        {Socket::File(Wave()), Audio().Bits(24, KST_PCM_BIG_ENDIAN), "pcm_s24le", 0},
        {floatInput(), Audio(), "pcm_f32le", 0},
        {floatInput(), Audio().Bits(32), "pcm_s32le", 0},
        {floatInput(), Audio().Bits(16).Set(AudioStreamInfo_setBytesPerFrame, 8), "pcm_s16le", 1},
    };
    // Two rows ask for what WAV or the sample size does not allow. Big-endian 24-bit output must
    // still come out as pcm_s24le, and a frame of 8 bytes, where 16-bit stereo takes 2 * 2 = 4,
    // must not spoil the samples.
    for (const auto& c : cases) {
        const Path out = Convert(c.input, WaveOutput(c.output));
        EXPECT_EQ(referee::Probe(out).at(0).at("codec_name"), c.codec);
        EXPECT_LE(MaxDifference(referee::DecodeAudio(out), expected), c.tolerance) << c.codec;
    }
}

// An output pin that names no stream type lets the A-law bytes through as they are, while one that
// names LPCM forces a decoder in between. Both paths start from the same file.
TEST(Transcoder, CopiesG711WithItsOwnSampleSizeAndDecodesItToSixteenBits) {
    const Path alaw = referee::Fixture("alaw.wav", referee::AudioSource(8000, 1) + " -c:a pcm_alaw");
    const Path copy = Convert(Socket::File(alaw), WaveOutput());
    EXPECT_EQ(referee::DecodeAudio(copy), referee::DecodeAudio(alaw));
    // A copy has to keep the 8 bits of an A-law sample in its description, although each decodes
    // to 16.
    EXPECT_EQ(AudioStreamInfo_bitsPerSample(Probe(copy).PinAt(0).Info()), 8);

    const Path decoded = Convert(Socket::File(alaw), WaveOutput(Audio(KST_STREAM_TYPE_LPCM)));
    EXPECT_EQ(referee::Probe(decoded).at(0).at("codec_name"), "pcm_s16le");
}

TEST(Transcoder, ReadsWholePicturesAndDropsAPartialLastOne) {
    const Bytes pictures = ReadFile(Pictures());
    AppStream stream(pictures);
    // The 100 added bytes are far short of the 4608 of a picture, so they make an eleventh that is
    // never complete. Only the stream grows; `pictures` keeps the ten to compare with.
    stream.bytes.resize(pictures.size() + 100);
    stream.raggedReads = true;

    const auto packets =
        PullAll(Socket::Stream(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, stream).Add(Yuv(kWidth, kHeight)), Video());
    // Equal length matters here as much as equal content: a partial picture handed out or padded
    // would make the joined packets longer than ten pictures.
    EXPECT_TRUE(SameBytes(Join(packets), pictures, kPictureSize));
    // The tenth and last whole picture starts at 9 / 25 = 0.36 s, so ragged reads must not have
    // shifted the count of pictures either.
    EXPECT_DOUBLE_EQ(packets.back().startTime, 9 / 25.0);
}

// The bars follow from the display ratio, not from the pixel counts. 640x480 into 1280x720 scales
// by 1.5 to 960x720, leaving (1280 - 960) / 2 = 160 on each side. A 16:9 picture on a 4:3 frame of
// 480 lines fills 480 * 3 / 4 = 360 of them, leaving 60 above and below.
TEST(Transcoder, LetterboxesByTheShapeOnTheScreen) {
    const struct {
        Pin input;
        Pin output;
        int left;
        int top;
    } cases[] = {
        {Yuv(640, 480), Yuv(1280, 720), 160, 0},
        {Yuv(720, 576).DisplayRatio(16, 9), Yuv(640, 480).DisplayRatio(4, 3), 0, 60},
        {Yuv(1920, 1080), Yuv(720, 576).DisplayRatio(4, 3), 0, 72},
        {Yuv(720, 576).DisplayRatio(16, 9), Yuv(640, 360).DisplayRatio(16, 9), 0, 0},
    };
    for (const auto& c : cases) {
        // Starting with `size_t{1}` makes the whole product unsigned and wide, so it neither
        // overflows an int nor mixes signs in the size below.
        const size_t inputPixels =
            size_t{1} * VideoStreamInfo_frameWidth(c.input.Info()) * VideoStreamInfo_frameHeight(c.input.Info());
        Job job(Socket::Bare().Add(c.input), Socket::Bare().Add(c.output));
        ASSERT_TRUE(job.Open());
        // Every byte is 200, so scaling cannot change the luma inside the picture, and any other
        // value in the output belongs to a bar.
        const Bytes picture = job.Push({{Bytes(inputPixels * 3 / 2, 200)}}).at(0).data;

        const int width = VideoStreamInfo_frameWidth(c.output.Info());
        const int height = VideoStreamInfo_frameHeight(c.output.Info());
        const ByteSpan luma = ByteSpan(picture).first(size_t{1} * width * height);
        // The first byte of 200 marks the top left corner of the picture. For bars of 60 lines in
        // a 640-wide frame that is index 60 * 640 + 0 = 38,400.
        EXPECT_EQ(std::ranges::find(luma, 200) - luma.begin(), c.top * width + c.left);
        // Together with the corner, the count fixes the size: 640 * (480 - 2 * 60) = 230,400 in
        // the second row. A bar missing at the right or the bottom would leave the corner right
        // but not the count.
        EXPECT_EQ(std::ranges::count(luma, 200), (width - 2 * c.left) * (height - 2 * c.top));
    }
}

TEST(Transcoder, DrawsAnImageOverEveryOutputThatNamesIt) {
    const Bytes png = ReadFile(referee::Fixture("white.png", "-f lavfi -i color=white:size=16x16 -frames:v 1"));
    const Pin pin = Video().BufferParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER, png);
    // The buffer holds a PNG file, not pixels, so a second parameter has to say what its bytes
    // are. That description is itself a pin.
    pin.FormatParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, Video(KST_STREAM_TYPE_PNG));
    const Bytes first = PullAll(PicturesInput(), pin).at(0).data;
    // With no location given, the image sits at the top left and covers columns and rows 0 to 15.
    // This is its last pixel, and 235 is white in limited-range luma.
    EXPECT_NEAR(first.at(15 * kWidth + 15), 235, 1);
    // Index 16 is the first pixel to the right of the image in the top row, which must still be
    // the source's own.
    EXPECT_EQ(first.at(16), ReadFile(Pictures()).at(16));
    // The same pin serves a second job, now with its connection id set to 0 explicitly. Equal
    // output shows that the first job left the image in the pin usable.
    EXPECT_EQ(PullAll(PicturesInput(), pin.Connection(0)).at(0).data, first);
}

// An image of odd size is drawn whole, as ffmpeg's overlay draws it: the last column and row too, at an even or an odd
// place, their chroma mixed with the picture's where a 4:2:0 sample is covered in part. ffmpeg overlays in 4:4:4 here,
// since in 4:2:0 it moves an image at an odd place to the even one before it.
TEST(Transcoder, DrawsAnImageOfOddSizeWholeAsTheRefereeDoes) {
    // The size is written out again as 320x240 in the ffmpeg arguments below; the two must change
    // together.
    constexpr int kBackWidth = 320;
    constexpr int kBackHeight = 240;
    const Path back = referee::Fixture(
        "overlay-back.yuv", referee::VideoSource(kBackWidth, kBackHeight, 1) + "-f rawvideo -pix_fmt yuv420p");
    const struct {
        const char* name;
        int32_t type;
        std::string arguments;
    } images[] = {
        {"odd.png", KST_STREAM_TYPE_PNG, "-f lavfi -i testsrc=size=61x37 -frames:v 1"},
        {"odd.jpg", KST_STREAM_TYPE_JPEG, "-f lavfi -i testsrc=size=61x37 -frames:v 1 -q:v 2"},
        {"odd.bmp", KST_STREAM_TYPE_BMP, "-f lavfi -i testsrc=size=45x29 -frames:v 1"},
        // Half transparent but for the last column.
        {"odd-alpha.png", KST_STREAM_TYPE_PNG,
         "-f lavfi -i testsrc=size=61x37 -frames:v 1 -vf \"format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
         "a='if(eq(X,W-1),255,128)'\""},
    };
    for (const auto& image : images) {
        const Path file = referee::Fixture(image.name, image.arguments);
        // The size is read back from the file made, so that the edges computed below follow the
        // image when its arguments change.
        const int width = std::stoi(referee::Probe(file).at(0).at("width"));
        const int height = std::stoi(referee::Probe(file).at(0).at("height"));
        // A 4:2:0 chroma sample covers two columns and two rows. An image 61 wide placed at 100
        // ends in column 160, which shares its chroma with the uncovered 161; placed at 101 it
        // starts in a column that shares with the uncovered 100. So each edge is covered in part
        // once.
        for (const auto& [left, top] : {std::pair{100, 50}, std::pair{101, 51}}) {
            SCOPED_TRACE(std::string(image.name) + " at " + std::to_string(left) + "," + std::to_string(top));
            const Pin pin = Video()
                                .BufferParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER, ReadFile(file))
                                .Param(KST_PARAM_OVERLAY_LOCATION_X, left)
                                .Param(KST_PARAM_OVERLAY_LOCATION_Y, top);
            pin.FormatParam(KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT, Video(image.type));
            const Bytes ours = PullAll(Socket::File(back).Add(Yuv(kBackWidth, kBackHeight)), pin).at(0).data;
            const Bytes theirs =
                referee::Ffmpeg("-f rawvideo -pix_fmt yuv420p -s 320x240 -i " + Quote(back) + " -i " + Quote(file) +
                                " -filter_complex \"[0][1]overlay=" + std::to_string(left) + ":" + std::to_string(top) +
                                ":format=yuv444\" -f rawvideo -pix_fmt yuv420p -");
            ASSERT_EQ(ours.size(), theirs.size());
            // Luma comes first in the picture, one byte a pixel with no padding between rows, so
            // this index needs no plane offset.
            const auto luma = [&](const Bytes& picture, int x, int y) { return picture[y * kBackWidth + x]; };
            const int right = left + width - 1;
            const int bottom = top + height - 1;
            // The last column and row, which would be missing if the size were rounded down to
            // even. For 61x37 at 100,50 they are column 160 and row 86. ASSERT stops at the first
            // pixel that differs instead of reporting each.
            for (int y = top; y <= bottom; ++y) ASSERT_NEAR(luma(ours, right, y), luma(theirs, right, y), 6) << y;
            for (int x = left; x <= right; ++x) ASSERT_NEAR(luma(ours, x, bottom), luma(theirs, x, bottom), 6) << x;
            // Beyond the image, the picture is as it was.
            const Bytes before = ReadFile(back);
            EXPECT_EQ(luma(ours, right + 1, top), luma(before, right + 1, top));
            EXPECT_EQ(luma(ours, right, bottom + 1), luma(before, right, bottom + 1));
            // Taken over the whole picture, chroma planes included, which the luma checks above do
            // not touch.
            EXPECT_GE(Psnr(ours, theirs), 38);
        }
    }
}

// PNG holds no YUV, so the library and the referee each convert to 4:2:0 by themselves. They may
// round differently, which is why likeness is asked for and not equal bytes.
TEST(Transcoder, TurnsAnImageIntoAPicture) {
    const Path png = referee::Fixture("picture.png", referee::VideoSource(kWidth, kHeight, 1));
    EXPECT_GT(Psnr(DecodeVideo(png), referee::DecodeVideo(png, "-pix_fmt yuv420p")), 35);
}

TEST(Transcoder, StartsPcmAtTheExactSample) {
    const auto all = referee::DecodeAudio(Wave());
    const Path out = Convert(Socket::File(Wave()).StartAt(0.25), WaveOutput());
    // 0.25 s is 11,025 frames at 44,100 Hz, and the samples of the two channels are interleaved,
    // so 22,050 values are skipped. A start rounded to a packet's edge would fail here.
    EXPECT_EQ(referee::DecodeAudio(out), std::vector(all.begin() + 2 * 11025, all.end()));
}

TEST(Transcoder, StartsRawPicturesAtTheirStartPosition) {
    const Bytes all = ReadFile(Pictures());
    const Path out = Convert(PicturesInput().StartAt(0.2), Socket::NewFile("out.yuv").Add(Video()));
    // 0.2 s at 25 pictures a second skips exactly five, so the output begins at byte 5 * 4608 =
    // 23,040 of the source.
    EXPECT_TRUE(SameBytes(ReadFile(out), ByteSpan(all).subspan(5 * kPictureSize), kPictureSize));

    // A position between two pictures starts at the next, which keeps its distance from the position.
    AppStream stream(all);
    const auto pulled = PullAll(
        Socket::Stream(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, stream).Add(Yuv(kWidth, kHeight)).StartAt(0.21), Video());
    // The sixth picture starts at 0.20 s, before the position of 0.21 s, and the seventh at 0.24
    // s. So pictures 6 to 9, counted from 0, remain, and the first of them starts at 0.24 - 0.21 =
    // 0.03 s.
    ASSERT_EQ(pulled.size(), 4);
    EXPECT_TRUE(SameBytes(pulled[0].data, ByteSpan(all).subspan(6 * kPictureSize, kPictureSize)));
    EXPECT_NEAR(pulled[0].startTime, 0.03, 1e-9);
}

// A job removes only what it made itself, and only while none of its samples is in it.
TEST(Transcoder, RemovesTheFilesOfAJobThatFailsBeforeItsFirstSample) {
    const Socket refused = WaveOutput(Video());
    EXPECT_EQ(ErrorOf(PicturesInput(), refused).block, "wav-muxer");
    EXPECT_FALSE(std::filesystem::exists(refused.FilePath()));
    // Opening refuses a file that exists, so this job on the same path can succeed only if the
    // refused one left nothing there.
    EXPECT_TRUE(Job(Socket::File(Wave()), Socket::File(refused.FilePath()).Add(Audio())).Run());

    const Bytes precious = {'k', 'e', 'e', 'p'};
    const Path existing = TempFile("existing.wav", precious);
    const Socket made = WaveOutput();
    // The second output is refused because its file was there before the job. The failure has to
    // undo the job's own first output and yet leave the other file with its four bytes.
    Job both({Socket::File(Wave()), Socket::File(Wave())}, {made, Socket::File(existing).Add(Audio())});
    EXPECT_FALSE(both.Open());
    EXPECT_EQ(both.LastError(), (Error{KST_FACILITY_SYSTEM, KST_SYSTEM_ERROR_FILE_EXISTS}));
    EXPECT_FALSE(std::filesystem::exists(made.FilePath()));
    EXPECT_EQ(ReadFile(existing), precious);

    // A run that fails later keeps what it has written.
    for (const size_t written : {0, 3}) {
        AppStream source(ReadFile(Pictures()));
        // Calls are counted from 0, and each read brings one picture. Failing call 0 leaves
        // nothing read, while failing call 3 comes after three pictures, which must all reach the
        // file: 3 * 4608 = 13,824 bytes.
        source.failingCall = static_cast<int64_t>(written);
        const Socket output = Socket::NewFile("out.yuv").Add(Video());
        EXPECT_EQ(ErrorOf(Socket::Stream(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, source).Add(Yuv(kWidth, kHeight)), output),
                  Error::Codec(KST_CODEC_ERROR_STREAM_READ));
        // With no sample written, the file falls under the first rule and is removed, even though
        // the job had already been opened.
        if (written == 0) {
            EXPECT_FALSE(std::filesystem::exists(output.FilePath()));
        } else {
            EXPECT_EQ(ReadFile(output.FilePath()).size(), written * kPictureSize);
        }
    }
}

// Outputs that are pulled, so that a description taken by mistake fails soon and fills no disk.
TEST(Transcoder, RefusesAbsurdDescriptionsAndNamesTheField) {
    const auto pulled = [](const Pin& pin) { return Socket::Bare().Add(pin); };
    const auto rawInput = [](const Pin& pin) { return Socket::File(Pictures()).Add(pin); };
    const auto wave = [] { return Socket::File(Wave()); };
    // Each row has one absurd value, and `field` is the text that the hint must contain. NaN has a
    // row of its own because it compares false with every bound, so a plain check for too small or
    // too large lets it pass.
    const struct {
        const char* field;
        Socket input;
        Socket output;
    } cases[] = {
        {"frame rate", PicturesInput(), pulled(Video().FrameRate(1e9))},
        {"frame rate", PicturesInput(), pulled(Video().FrameRate(-25))},
        {"frame rate", PicturesInput(), pulled(Video().FrameRate(std::numeric_limits<double>::quiet_NaN()))},
        {"frame rate", rawInput(Yuv(kWidth, kHeight, -5)), pulled(Video())},
        {"frame width", rawInput(Yuv(0, 0)), pulled(Video())},
        {"frame height", rawInput(Yuv(kWidth, -kHeight)), pulled(Video())},
        {"color format", rawInput(Yuv(kWidth, kHeight).Color(KST_COLOR_FORMAT_UNKNOWN)), pulled(Video())},
        {"frame width", PicturesInput(), pulled(Video().Size(-kWidth, kHeight))},
        {"frame height", PicturesInput(), pulled(Video().Size(kWidth, 100'000))},
        {"sample rate", wave(), pulled(Audio().SampleRate(-8000))},
        {"sample rate", wave(), pulled(Audio().SampleRate(1'000'000'000))},
        {"sample rate", Socket::Bare().Add(Pcm(0, 1)), pulled(Audio())},
        {"channels", wave(), pulled(Audio().Channels(-2))},
        {"channels", Socket::Bare().Add(Pcm(8000, 0)), pulled(Audio())},
        {"bits per sample", wave(), pulled(Audio().Bits(-16))},
        {"bit rate", wave(), pulled(Audio(KST_STREAM_TYPE_MPEG_AUDIO).Bitrate(-128000))},
    };
    // The code is the same for all rows, so only the hint shows that the right value was refused.
    // For `Yuv(0, 0)`, where both sides are wrong, the width is the one to be named.
    for (const auto& c : cases) {
        const Error error = ErrorOf(c.input, c.output);
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_INVALID_PARAMETER)) << c.field << ": " << error;
        EXPECT_THAT(error.hint, HasSubstr(c.field));
    }
}

TEST(Transcoder, ConnectsSeveralInputsAndOutputsByTheirIds) {
    const Path mono = referee::Fixture("mono.wav", referee::AudioSource(8000, 1, 0.5));
    const Socket stereoInput = Probe(Wave());
    const Socket monoInput = Probe(mono);
    const Socket pictures = PicturesInput();
    // Probing beforehand gives a socket whose pin already exists, so an id can be set on it. Id 1
    // ties the stereo tone to the third output and takes it out of the matching of pins that have
    // no id.
    stereoInput.PinAt(0).Connection(1);
    const std::vector outputs = {WaveOutput(), Socket::NewFile("out.yuv").Add(Video()),
                                 WaveOutput(Audio().Connection(1))};

    // Stereo comes first among the inputs, but the first output must get the mono tone: stereo is
    // bound to id 1, and the pictures are of the wrong kind. Matching by position alone would mix
    // them up.
    ASSERT_TRUE(Job({stereoInput, pictures, monoInput}, outputs).Run());
    EXPECT_EQ(referee::DecodeAudio(outputs[0].FilePath()), referee::DecodeAudio(mono));
    EXPECT_EQ(ReadFile(outputs[1].FilePath()), ReadFile(Pictures()));
    EXPECT_EQ(referee::DecodeAudio(outputs[2].FilePath()), referee::DecodeAudio(Wave()));
    // The ids that the job chose are its own; the application's pins keep theirs.
    EXPECT_EQ(MediaPin_connection(monoInput.PinAt(0).Get()), 0);
    EXPECT_EQ(MediaPin_connection(pictures.PinAt(0).Get()), 0);
}

TEST(Transcoder, PullsItsOutputsInTheOrderOfTime) {
    // Both sources last 0.4 s, the ten pictures as well as the tone, so neither output runs out
    // long before the other.
    Job job({Socket::File(Wave("pcm_s16le", 0.4)), PicturesInput()},
            {Socket::Bare().Add(Video()), Socket::Bare().Add(Audio())});
    ASSERT_TRUE(job.Open());
    double latest = 0;
    std::array<int, 2> counts{};
    for (const Packet& packet : job.Pull()) {
        // Order is kept only roughly, since packets of sound and pictures differ in length: one
        // may start up to 0.15 s before the latest start seen. `latest` keeps the maximum, so a
        // packet that lags does not loosen the bound for the next.
        EXPECT_GT(packet.startTime, latest - 0.15);
        latest = std::max(latest, packet.startTime);
        ++counts.at(packet.output);
    }
    EXPECT_EQ(counts[0], 10);
    EXPECT_GT(counts[1], 0);
    // Pulling stops in the same way when input is missing and when all is done; only the error
    // tells the two apart.
    EXPECT_EQ(job.LastError(), Error::Codec(KST_CODEC_ERROR_END_OF_STREAM));
}

// An application that both pushes and pulls learns from the error which to do next: input needed
// means push, input full means pull.
TEST(Transcoder, SteersPushingAndPullingWithTwoErrors) {
    Job job(Socket::Bare().Add(Pcm(8000, 1)), Socket::Bare().Add(Audio().Bits(24)));
    ASSERT_TRUE(job.Open());
    EXPECT_TRUE(job.Pull().empty());
    EXPECT_EQ(job.LastError(), Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED));

    // More than the job takes at once, so that a single push fills it and leaves a remainder.
    constexpr int32_t kSize = 1'000'000;
    const auto sample = MakeSample({Bytes(kSize, 1)});
    EXPECT_TRUE(Transcoder_push(job.Get(), 0, sample.get()));
    // A push succeeds even when it takes only part of the sample. What was not taken stays in the
    // sample's buffer, whose size shrinks to it, so the caller can push the same sample again
    // after pulling.
    const int32_t left = MediaBuffer_dataSize(MediaSample_buffer(sample.get()));
    EXPECT_TRUE(left > 0 && left < kSize);
    EXPECT_FALSE(Transcoder_push(job.Get(), 0, sample.get()));
    EXPECT_EQ(job.LastError(), Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_FULL));
    // Each 16-bit sample of 2 bytes becomes one of 3 bytes: 600,000 bytes taken would give
    // 900,000. Since `left` was read before the refused push, this also shows that the refusal
    // took nothing.
    EXPECT_EQ(Join(job.Pull()).size(), (kSize - left) / 2 * 3);
}

TEST(Transcoder, TakesAnEmptyPushAsNothing) {
    Job job(Socket::Bare().Add(Pcm(8000, 1)), Socket::Bare().Add(Audio().Bits(24)));
    ASSERT_TRUE(job.Open());
    // An empty sample is accepted but must not count as the end of the input, so the job still
    // asks for more afterwards.
    EXPECT_TRUE(Transcoder_push(job.Get(), 0, MakeSample({}).get()));
    EXPECT_TRUE(job.Pull().empty());
    EXPECT_EQ(job.LastError(), Error::Transcoder(KST_TRANSCODER_ERROR_INPUT_NEEDED));
    // The job goes on as usual: 800 bytes are 400 samples of 16 bits, which make 400 * 3 = 1200
    // bytes at 24 bits.
    EXPECT_EQ(Join(job.Push(Cut(Bytes(800, 1), 800))).size(), 1200);
}

TEST(Transcoder, DrainsOnePushedInputWhileAnotherWaits) {
    Job job({Socket::Bare().Add(Yuv(kWidth, kHeight)), Socket::Bare().Add(Pcm(8000, 1))},
            {Socket::Bare().Add(Video()), Socket::Bare().Add(Audio().SampleRate(16000))});
    ASSERT_TRUE(job.Open());
    // Only input 1, the sound, is pushed; the pictures never come. The sound must flow all the
    // same instead of being held back to keep the outputs in order of time. Doubling the rate
    // turns 160,000 bytes into 320,000, give or take four samples at the resampler's ends.
    EXPECT_NEAR(Join(job.Push(Cut(Bytes(160'000), 40'000), 1)).size(), 320'000, 8);
}

TEST(Transcoder, ReportsProgressAndLeavesAPlayableFileWhenCancelled) {
    // The callbacks share this record through the user pointer that is handed back to them, since
    // a plain C function pointer can carry no captures.
    struct Record {
        std::vector<double> times;
        double total = 0;
        int refusals = 0;
        int statuses = 0;
    } record;
    const Socket output = WaveOutput(Audio().SampleRate(22050));
    Job job(Socket::File(Wave("pcm_s16le", 4)), output);
    const auto onProgress = [](double time, double total, void* self) {
        static_cast<Record*>(self)->times.push_back(time);
        static_cast<Record*>(self)->total = total;
    };
    // Answers no from the second second on and counts how often it does so. The count of exactly 1
    // expected below means that the job asks nothing more after the first no.
    const auto onContinue = [](double time, void* self) -> KstBool {
        if (time >= 2) ++static_cast<Record*>(self)->refusals;
        return time < 2;
    };
    Transcoder_setProgressCallback(job.Get(), onProgress, &record);
    Transcoder_setContinueCallback(job.Get(), onContinue, &record);
    Transcoder_setStatusCallback(
        job.Get(), [](int32_t, void* self) { ++static_cast<Record*>(self)->statuses; }, &record);
    void* userData = nullptr;
    // The unary plus turns the captureless lambda into the function pointer that was stored, so
    // the two can be compared.
    EXPECT_EQ(Transcoder_progressCallback(job.Get(), &userData), +onProgress);
    EXPECT_EQ(userData, &record);

    // Stopping by the callback is not a failure: the run returns true.
    ASSERT_TRUE(job.Run());
    ASSERT_GE(record.times.size(), 4);
    EXPECT_EQ(record.times[0], 0);
    // The first report comes at 0, and the next about half a second of media later; the tolerance
    // leaves room for the length of a packet.
    EXPECT_NEAR(record.times[1], 0.55, 0.051);
    EXPECT_DOUBLE_EQ(record.total, 4);
    EXPECT_EQ(record.refusals, 1);
    EXPECT_EQ(record.statuses, 1);
    EXPECT_EQ(referee::Complaints(output.FilePath()), "");
    // The stop comes at the first question at or after 2 s, so the file lasts between 1.99 and
    // 2.21 s. The referee reads this from the finished file, in which it found nothing to complain
    // about.
    EXPECT_NEAR(std::stod(referee::Probe(output.FilePath()).at(0).at("duration")), 2.1, 0.11);
}

// Opening inputs may read far: a transport stream that 4 GiB of zeros follow (a sparse file) is read through them.
// The continue callback is asked meanwhile: answered no at once, or once a flag is raised (as Ctrl-C raises one), the
// open ends within a second of it, fails saying why, and leaves no output file.
TEST(Transcoder, StopsWhileItsInputsAreOpened) {
    using Clock = std::chrono::steady_clock;
    const Path clip = referee::Fixture("zeros-after.ts", referee::VideoSource(176, 144, 50) + " " +
                                                             referee::AudioSource(48000, 2, 2) + " -c:v mpeg2video");
    const Path input = TempFile("zeros-after.ts", ReadFile(clip));
    // The file grows without being written: the added range reads as zeros and takes no room where
    // the file system supports sparse files. The 64-bit operand is needed, as 4 << 30 does not fit
    // into 32 bits.
    std::filesystem::resize_file(input, std::filesystem::file_size(input) + (uint64_t{4} << 30));
    // `start` is set when the object is made, which happens just before opening, and `asked` stays
    // empty until the first answer of no.
    struct Stop {
        Clock::duration after;
        Clock::time_point start = Clock::now();
        std::optional<Clock::time_point> asked;
    };
    const auto onContinue = [](double, void* self) -> KstBool {
        Stop& stop = *static_cast<Stop*>(self);
        if (Clock::now() < stop.start + stop.after) return true;
        // Keeps the time of the first no; later questions must not move it, or the delay measured
        // would look shorter than it was.
        stop.asked = stop.asked.value_or(Clock::now());
        return false;
    };
    // With 0 ms the first question is answered no; with 300 ms opening is already under way when
    // the answer changes.
    for (const auto after : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
        const Socket output = Socket::NewFile("opened.ts").Add(Video());
        Job job(Socket::File(input), output);
        Stop stop{after};
        Transcoder_setContinueCallback(job.Get(), onContinue, &stop);
        EXPECT_FALSE(job.Open()) << after.count();
        // Without this check a callback that was never asked would go unnoticed, and the line
        // below would read an empty time.
        ASSERT_TRUE(stop.asked) << after.count();
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - *stop.asked).count(), 1.0) << after.count();
        EXPECT_EQ(job.LastError().hint, "The continue callback stopped the job while its inputs were opened.");
        EXPECT_FALSE(std::filesystem::exists(output.FilePath())) << after.count();
    }
    std::filesystem::remove(input);
}

// Pictures that last long, coded again at 25 a second, are repeated to fill their time: by the frame-rate converter
// (raw pictures of 10 s each, or one of hours), or after the WMV decoder's own repeats (two pictures of 100 s).
// Uncancelled, a job makes every repeat; stopped inside a gap or inside the last picture, by its continue callback's
// answer or, as Ctrl-C stops one, at a moment of the wall clock, it ends within a second and a few pictures, as the
// callback is asked between the repeats.
TEST(Transcoder, StopsInsideALongGapOrALongLastPicture) {
    using Clock = std::chrono::steady_clock;
    struct Stop {
        int at = 0;                            ///< The question that is answered no, if any,
        std::optional<Clock::duration> after;  ///< or how long after the start a flag asks to stop.
        Clock::time_point start{};
        int calls = 0;
        std::optional<Clock::time_point> asked;  ///< When the job was first asked to stop.
    };
    const auto onContinue = [](double, void* self) -> KstBool {
        Stop& stop = *static_cast<Stop*>(self);
        const bool flagged = stop.after && Clock::now() >= stop.start + *stop.after;
        if (++stop.calls < stop.at && !flagged) return true;
        stop.asked = stop.asked.value_or(flagged ? stop.start + *stop.after : Clock::now());
        return false;
    };
    // The pictures made, and the seconds that the job ran on once it was asked to stop.
    const auto run = [&](const Socket& input, Stop stop) {
        const Socket output = Socket::NewFile("repeated.mp4").Add(Video(KST_STREAM_TYPE_H264).FrameRate(25));
        Job job(input, output);
        // A run that is to be complete gets no callback at all, so the counts of repeats do not
        // depend on one. `stop` is passed by value, so each run starts with fresh counts.
        if (stop.at > 0 || stop.after) Transcoder_setContinueCallback(job.Get(), onContinue, &stop);
        stop.start = Clock::now();
        // True is expected from the stopped runs too, and their files must still be readable for
        // the count below.
        EXPECT_TRUE(job.Run());
        const std::chrono::duration<double> late = stop.asked ? Clock::now() - *stop.asked : Clock::duration();
        // In gray a picture is one byte a pixel, 3072 bytes, so the decoded size divided by that
        // is the number of pictures.
        return std::pair(referee::DecodeVideo(output.FilePath(), "-pix_fmt gray").size() / (kWidth * kHeight),
                         late.count());
    };
    const Bytes two = ReadFile(Pictures());
    // The rate alone sets how long each picture lasts: 0.1 a second makes 10 s, and 1 / 3600 makes
    // an hour.
    const auto raw = [&](int pictures, double rate) {
        return Socket::File(TempFile("slow.yuv", ByteSpan(two).first(pictures * kPictureSize)))
            .Add(Yuv(kWidth, kHeight, rate));
    };
    // 0.08 s at 25 a second gives two pictures, and `N*100/TB` puts them at 0 and 100 s.
    // Passthrough keeps ffmpeg from filling the gap itself, which would leave the job nothing to
    // repeat.
    const Path wmv = referee::Fixture("slow.wmv",
                                      "-f lavfi -i testsrc=s=64x48:r=25:d=0.08 -vf setpts=N*100/TB "
                                      "-fps_mode passthrough -c:v wmv2");
    // Two pictures of 10 s at 25 a second make 2 * 10 * 25 = 500; the single one below makes 250,
    // so the last picture is held for its full time as well.
    EXPECT_EQ(run(raw(2, 0.1), {}).first, 500u);
    EXPECT_EQ(run(raw(1, 0.1), {}).first, 250u);
    EXPECT_EQ(run(Socket::File(wmv), {}).first, 5000u);  // The last lasts as long as the one before it.
    const struct {
        const char* name;
        Socket input;
        Stop stop;  ///< At the first question once the source's pictures are read, or after a while.
    } cases[] = {
        {"inside the gap before a second raw picture", raw(2, 0.1), {.at = 2}},
        {"inside a last raw picture of 10 s", raw(1, 0.1), {.at = 2}},
        {"inside a last raw picture of an hour", raw(1, 1.0 / 3600), {.at = 2}},
        {"0.2 s into a last raw picture of 10 hours", raw(1, 1.0 / 36000), {.after = std::chrono::milliseconds(200)}},
        {"inside the gap of the WMV decoder's repeats", Socket::File(wmv), {.at = 2}},
    };
    for (const auto& c : cases) {
        const auto [pictures, late] = run(c.input, c.stop);
        if (!c.stop.after) {
            // Fifty pictures are two seconds of output, far less than any of these gaps would take
            // to fill.
            EXPECT_LT(pictures, 50u) << c.name;
        }
        EXPECT_LT(late, 1.0) << c.name;
    }
}

// Times that leap by 200,000 s after the 25th of 50 pictures, as a recorder whose clock was set in between writes
// them: the leap is a clock that started again, not a gap to fill with copies, and the output goes on without it.
TEST(Transcoder, CodesPicturesAcrossALeapOfTheirClockWithoutFillingIt) {
    // Pictures 0 to 24 keep their times and 25 to 49 move by 200,000 s. The commas are escaped
    // because a bare one would end the filter. With a timescale of 1000 the leap is 200,000,000
    // ticks, which fits the 32-bit durations of MP4.
    const Path leap =
        referee::Fixture("clock-leap.mp4", referee::VideoSource(320, 240, 50) +
                                               " -vf 'setpts=PTS+if(gte(N\\,25)\\,200000/TB\\,0)' -fps_mode passthrough"
                                               " -c:v libx264 -preset veryfast -video_track_timescale 1000");
    // A job that fills the gap writes without end: the output refuses to grow past a few megabytes.
    AppStream sink;
    // Filling the leap at 25 pictures a second would take 200,000 * 25 = five million copies; the
    // 50 real pictures stay well below these 4 MiB.
    sink.failsFrom = 4 << 20;
    // Only the pins of the preset are used, copied onto a socket that writes to `sink`. Its file
    // name is needed to make the preset but plays no part in the job.
    const Socket preset = Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "unused.mp4");
    Socket output = Socket::Stream(KST_STREAM_TYPE_MP4, sink);
    for (int32_t pin = 0; pin < preset.PinCount(); ++pin) output.Add(preset.PinAt(pin));
    ASSERT_EQ(ErrorOf(Socket::File(leap), output), Error{});
    const Path coded = TempFile("leapt.mp4", sink.bytes);
    const auto streams = referee::Probe(coded, "-count_frames -select_streams v:0 -show_streams");
    ASSERT_EQ(streams.size(), 1u);
    // The frames are counted by decoding them, not taken from the header: 25 from each side of the
    // leap. With the duration of 50 / 25 = 2 s this shows that the leap is neither filled nor
    // kept.
    EXPECT_EQ(streams.front().at("nb_read_frames"), "50");
    EXPECT_NEAR(std::stod(streams.front().at("duration")), 2.0, 0.05);
    // Passthrough is needed here as well, or ffmpeg might fill the leap of the source with copies
    // of its own.
    const Bytes source = referee::DecodeVideo(leap, "-pix_fmt yuv420p -fps_mode passthrough");
    // Scaled back to the size of the source, since the preset may choose another and the two are
    // compared byte for byte.
    const Bytes pictures = referee::DecodeVideo(coded, "-pix_fmt yuv420p -s 320x240");
    ASSERT_EQ(pictures.size(), source.size());
    // The worst picture counts, not the average, so that one that is repeated, lost or out of
    // place at the leap cannot hide among the good ones.
    EXPECT_GT(WorstFramePsnr(pictures, source, 320 * 240 * 3 / 2), 30);
}

TEST(Transcoder, HasEitherCallbackFunctionsOrTheApplicationsObject) {
    // Counts the status calls that reach the application's object. It is reference counted, which
    // lets the test see at its end whether the job still holds it.
    struct Counter : dazud::ReferenceImp<KstTranscoderCallback> {
        void onStatus(int32_t /*status*/) override { ++statuses; }
        int statuses = 0;
    };
    const auto counter = dazud::makeRef<Counter>();
    const KstStatusCallback function = [](int32_t, void*) {};
    Job job(Socket::File(Wave()), WaveOutput());
    Transcoder_setStatusCallback(job.Get(), function, nullptr);
    Transcoder_setCallback(job.Get(), counter.get());
    // Setting the object has cleared the function that was set just before, so a status is not
    // reported twice.
    EXPECT_EQ(Transcoder_statusCallback(job.Get(), nullptr), nullptr);
    ASSERT_TRUE(job.Run());
    EXPECT_EQ(counter->statuses, 1);

    // The other way round, setting a function makes the job let go of the object: the count of 1
    // that follows is the test's own reference.
    Transcoder_setStatusCallback(job.Get(), function, nullptr);
    EXPECT_EQ(Transcoder_statusCallback(job.Get(), nullptr), function);
    EXPECT_EQ(counter->count(), 1);
}

TEST(Transcoder, FailsWithEveryFailingReadOrWrite) {
    // Doubling the frame rate puts a converter between the source and the sink, so an error must
    // pass through a chain and not just a plain copy.
    const auto run = [](AppStream& source, AppStream& sink) {
        const Socket input = Socket::Stream(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, source).Add(Yuv(kWidth, kHeight));
        return ErrorOf(input, Socket::Stream(KST_STREAM_TYPE_UNCOMPRESSED_VIDEO, sink).Add(Video().FrameRate(50)));
    };
    // There is one round for each of the ten pictures read, so the failure comes at the start, in
    // the middle and at the end. Writing has more than ten pictures to put out at double the rate,
    // so each n is reached there too.
    for (int n = 0; n < 10; ++n) {
        AppStream good(ReadFile(Pictures()));
        AppStream bad(good.bytes);
        bad.failingCall = n;
        EXPECT_EQ(run(bad, good), Error::Codec(KST_CODEC_ERROR_STREAM_READ));
        // The two streams change places: the good one, written to as the sink, is rewound to be
        // read. The counter of the bad one goes back to 0, so that n now counts its writes.
        good.seek(0);
        bad.calls = 0;
        EXPECT_EQ(run(good, bad), Error::Codec(KST_CODEC_ERROR_STREAM_WRITE));
    }
}

TEST(MediaInfo, PublishesAFrozenSocketForItsOneInput) {
    const auto info = Adopt(kst_create_media_info());
    // A new media info already has one input socket, which only needs its file.
    KstMediaSocket* input = MediaSocketList_at(MediaInfo_inputs(info.get()), 0);
    // The interface takes UTF-16 names. The mixed case of the extension is deliberate: the type
    // must be found all the same.
    MediaSocket_setFile(input, TempFile("TONE.Wav", ReadFile(Wave())).u16string().c_str());
    ASSERT_TRUE(MediaInfo_open(info.get()) && MediaInfo_isReady(info.get()));
    EXPECT_EQ(MediaSocket_streamType(input), KST_STREAM_TYPE_WAVE);
    const KstMediaSocket* found = MediaSocketList_at(MediaInfo_outputs(info.get()), 0);
    // What was found is published as read-only, so the application cannot change the description
    // of the stream in place.
    EXPECT_TRUE(StreamInfo_immutable(MediaPin_streamInfo(MediaPinList_at(MediaSocket_pins(found), 0))));

    // The list itself accepts a second input; it is opening that refuses it, and the hint says
    // which count is allowed.
    MediaSocketList_add(MediaInfo_inputs(info.get()), Socket::Bare().Get());
    EXPECT_FALSE(MediaInfo_open(info.get()));
    EXPECT_EQ(Error::Of(MediaInfo_error(info.get())).hint, "Inputs count must be 1.");
}

TEST(MediaInfo, ReadsAnImageInPiecesButNotWithoutItsSize) {
    AppStream stream(ReadFile(referee::Fixture("picture.jpg", referee::VideoSource(kWidth, kHeight, 1))));
    stream.raggedReads = true;
    const auto info = Adopt(kst_create_media_info());
    MediaSocketList_setAt(MediaInfo_inputs(info.get()), 0, Socket::Stream(KST_STREAM_TYPE_JPEG, stream).Get());
    // Nothing has opened `info` before this call, yet the socket it returns must already hold the
    // type and the size of the picture.
    const Socket found(Adopt(kst_create_media_socket_from_media_info(info.get())));
    EXPECT_EQ(StreamInfo_streamType(found.PinAt(0).Info()), KST_STREAM_TYPE_JPEG);
    EXPECT_EQ(VideoStreamInfo_frameWidth(found.PinAt(0).Info()), kWidth);

    // The same stream again, but now its length cannot be found by seeking. The image is then
    // refused with a read error, unlike the unseekable WAVE input further above, whose error is
    // that of seeking.
    stream.seekable = false;
    EXPECT_FALSE(MediaInfo_open(info.get()));
    EXPECT_EQ(Error::Of(MediaInfo_error(info.get())), Error::Codec(KST_CODEC_ERROR_STREAM_READ));
}

}  // namespace
}  // namespace test
