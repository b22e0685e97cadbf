// The readers and the writer at their own interfaces: exact layout, times, damage and failing streams.
#include <string>

#include "audio/components.h"
#include "audio/wav/pcm_demuxer.h"
#include "audio/wav/wav_demuxer.h"
#include "audio/wav/wav_muxer.h"
#include "codecs/params/container_params.h"
#include "foundation/text.h"
#include "support/compare.h"
#include "support/fake_stream.h"

namespace dazud::codecs {
namespace {

using namespace std::string_literals;
using test::FakeStream;

// The low bytes of value, lowest first, as RIFF stores numbers: Number(0x1234, 2) gives 34 12.
// More than 4 bytes would shift by the whole width of value, which is undefined.
std::string Number(uint32_t value, int bytes = 4) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>(value >> (8 * i));
    return text;
}

// The size field leaves out the zero that pads an odd body: Chunk("odd ", "abc") states 3 but
// takes 4 + 4 + 3 + 1 = 12 bytes.
std::string Chunk(const std::string& id, const std::string& body) {
    return id + Number(body.size()) + body + std::string(body.size() % 2, '\0');
}

// A plain format chunk with a body of 16 bytes, 24 with its header. The fields are written as
// given, even where they contradict each other, which the tests of damaged files need.
std::string Format(int tag, int channels, uint32_t rate, uint32_t byteRate, int blockAlign, int bits) {
    return Chunk("fmt ", Number(tag, 2) + Number(channels, 2) + Number(rate) + Number(byteRate) +
                             Number(blockAlign, 2) + Number(bits, 2));
}

// The RIFF size covers "WAVE" and all chunks, so it is right even when a chunk inside states a
// wrong size.
test::Bytes Wave(const std::string& chunks) {
    const std::string file = Chunk("RIFF", "WAVE" + chunks);
    return {file.begin(), file.end()};
}

// 16-bit stereo PCM at 8000 Hz: 4 bytes a frame, so 32000 bytes a second, the divisor behind most
// durations below.
const std::string kStereo = Format(1, 2, 8000, 32000, 4, 16);

// Needs a demuxer that has opened, with audio as its first stream; another kind of stream makes
// the cast throw. The reference points into the demuxer's own data, so the demuxer must stay alive
// while it is used.
const AudioStreamInfo& AudioOf(const RefPtr<Demuxer>& demuxer) {
    return dynamic_cast<AudioStreamInfo&>(*demuxer->splitterInfo()->streams()->at(0)->streamInfo());
}

// Reads the next sample, so calls have to follow the order of the stream. A failed ASSERT_TRUE
// leaves only this helper, and the calling test goes on.
void ExpectSample(const RefPtr<Demuxer>& demuxer, size_t size, double start, double end) {
    const auto sample = createMediaSample();
    ASSERT_TRUE(demuxer->read(sample.get(), 0));
    EXPECT_EQ(sample->bytes().size(), size);
    EXPECT_DOUBLE_EQ(sample->startTime(), start);
    EXPECT_DOUBLE_EQ(sample->endTime(), end);
}

// Drops the result of read() and looks only at the error that it leaves behind.
CodecError ReadError(const RefPtr<Demuxer>& demuxer) {
    demuxer->read(createMediaSample().get(), 0);
    return ErrorOf(demuxer);
}

RefPtr<Muxer> MuxerFor(const AudioDescription& description) {
    RefPtr<Muxer> muxer = createWavMuxer();
    muxer->inputs()->add(Describe(description).get());
    return muxer;
}

TEST(WavDemuxer, ReadsWholeSamplesFromShortReadsAndSeeks) {
    // Here the data chunk stands before the format chunk and the tags come last, so open() has to
    // walk the whole file before it can describe the stream. An unknown chunk of odd length in
    // front checks that padding is skipped.
    const auto stream =
        makeRef<FakeStream>(Wave(Chunk("odd ", "abc") + Chunk("data", std::string(6000, 'x')) + kStereo +
                                 Chunk("LIST", "INFO" + Chunk("IXXX", "?") + Chunk("INAM", "ab\0c"s))));
    // Seven bytes is no multiple of the 4-byte frame, so the demuxer has to join several reads to
    // deliver whole samples.
    stream->largestRead = 7;
    const RefPtr<Demuxer> demuxer = createWavDemuxer();
    ASSERT_TRUE(demuxer->open(stream.get(), nullptr));
    // 6000 bytes / 32000 bytes a second.
    EXPECT_DOUBLE_EQ(AudioOf(demuxer).duration(), 0.1875);
    const MetaAttributeList& tags = *demuxer->splitterInfo()->metadata()->attributes();
    // The unknown IXXX entry gives no attribute, and the title ends at its first zero byte, before
    // the "c".
    ASSERT_EQ(tags.size(), 1);
    EXPECT_EQ(std::u16string(tags.itemByName("Title")->value()), u"ab");

    // 4096 / 32000 = 0.128 s; the second sample is the rest, 6000 - 4096 = 1904 bytes.
    ExpectSample(demuxer, 4096, 0, 0.128);
    ExpectSample(demuxer, 1904, 0.128, 0.1875);
    EXPECT_EQ(ReadError(demuxer), CodecError::EndOfStream);

    // 0.19 lies just past the end at 0.1875. The offset of 2^32 bytes would wrap to 0 in 32 bits
    // and look like a good position.
    for (const double outside : {-1.0, 0.19, 134217.728 /* 2^32 bytes */, 1e300}) EXPECT_FALSE(demuxer->seek(outside));
    // 0.1251 s is frame 1000.8, which goes down to frame 1000: byte 4000, time 0.125, with 2000
    // bytes left.
    ASSERT_TRUE(demuxer->seek(0.1251));
    ExpectSample(demuxer, 2000, 0.125, 0.1875);
    ASSERT_TRUE(demuxer->seek(0));
    // A stream that fails must not pass for one that ends, so the error differs from the
    // EndOfStream above.
    stream->failsFrom = 1000;
    EXPECT_EQ(ReadError(demuxer), CodecError::StreamRead);
}

TEST(WavDemuxer, BelievesSizesOnlyAsFarAsTheFileGoes) {
    const std::string data = Chunk("data", std::string(4000, 'x'));
    // One byte a sample at 8000 a second, so the 2000 samples of the fact chunk last 0.25 s,
    // although 4000 bytes of data would last 0.5 s.
    const std::string counted = Format(7, 1, 8000, 8000, 1, 8) + Chunk("fact", Number(2000));
    // PCM ignores the fact chunk: 4000 / 32000 = 0.125 s even where it says 1 sample. A data size
    // of 0 or 0xFFFFFFFF with bytes behind it means up to the end of the file: 800 / 8000 = 0.1 s,
    // and a fact count of 2000 does not stretch that. An oversized LIST after the data does no
    // harm. The refused rows lack a format, a whole format chunk, data, a sample rate or a byte
    // rate.
    const struct {
        std::string chunks;
        double duration;  // 0: refused
    } cases[] = {
        {kStereo + Chunk("fact", Number(1)) + data, 0.125},
        {counted + data, 0.25},
        {counted + "data" + Number(0xFFFFFFFF) + std::string(800, 'x'), 0.1},
        {counted + "data" + Number(0) + std::string(800, 'x'), 0.1},
        {kStereo + "data" + Number(0) + std::string(800, 'x'), 0.025},
        {kStereo + data + "LIST" + Number(0xFFFFFFF0) + "INFOINAM" + Number(0xFFFFFFFF) + "ab", 0.125},
        {Format(0x45, 1, 8000, 4000, 40, 4) + data, 1},
        {kStereo, 0},
        {kStereo + Chunk("data", ""), 0},
        {data, 0},
        {data + kStereo.substr(0, 20), 0},
        {Format(1, 2, 0, 32000, 4, 16) + data, 0},
        {Format(0x45, 1, 8000, 0, 40, 4) + data, 0},
    };
    for (const auto& row : cases) {
        // Names the row by its index, so a failure can be found in the table.
        SCOPED_TRACE(&row - cases);
        const RefPtr<Demuxer> demuxer = createWavDemuxer();
        const bool opened = demuxer->open(makeRef<FakeStream>(Wave(row.chunks)).get(), nullptr);
        EXPECT_EQ(ErrorOf(demuxer), row.duration > 0 ? CodecError::None : CodecError::InvalidStream);
        // A refused file may have no stream to ask, so its duration counts as 0, the mark for
        // refusal in the table.
        EXPECT_DOUBLE_EQ(opened ? AudioOf(demuxer).duration() : 0, row.duration);
    }
}

// A PCM block align that cannot hold one sample of every channel follows from the channels and the sample size; one
// that can holds. The other refusals say which field of which chunk is wrong.
TEST(WavDemuxer, MendsAnImpossiblePcmBlockAlignAndRefusesWithTheCause) {
    const std::string data = Chunk("data", std::string(4000, 'x'));
    // Two channels of 16 bits need 4 bytes, so an align of 3 becomes 4, while 8 stays 8. Tag 0x45
    // is not PCM: its align cannot be worked out from the sample size, so 0 is refused. In the row
    // with an empty LIST, "INFO" is taken for the next chunk's id and "data" for its size,
    // 0x61746164, which hides the real data chunk.
    const struct {
        std::string chunks;
        int bytesPerFrame;  // 0: refused
        std::string cause;
    } cases[] = {
        {Format(1, 2, 8000, 32000, 0, 16) + data, 4, ""},
        {Format(1, 2, 8000, 32000, 3, 16) + data, 4, ""},
        {Format(1, 2, 8000, 32000, 0xFFFF, 16) + data, 4, ""},
        {Format(3, 1, 8000, 32000, 0, 32) + data, 4, ""},
        {Format(1, 2, 8000, 32000, 8, 16) + data, 8, ""},
        {Format(1, 2, 8000, 32000, 3, 0) + data, 0, "gives a block align of 3 bytes for 2 channels of 0 bits."},
        {Format(1, 0, 8000, 32000, 4, 16) + data, 0, "The format chunk (\"fmt \") gives 0 channels."},
        {Format(1, 2, 0, 32000, 4, 16) + data, 0, "The format chunk (\"fmt \") gives a sample rate of 0."},
        {Format(0, 2, 8000, 32000, 4, 16) + data, 0, "The format chunk (\"fmt \") gives the format tag 0."},
        {Format(0x45, 1, 8000, 4000, 0, 4) + data, 0, "gives a block align of 0 bytes for 1 channel of 4 bits."},
        {Format(0x45, 1, 8000, 0, 40, 4) + data, 0, "The format chunk (\"fmt \") gives 0 bytes a second."},
        {data, 0, "The file has no format chunk (\"fmt \"), or a chunk before it has a damaged size."},
        {kStereo + "LIST" + Number(0) + "INFO" + data, 0, "The file has no data chunk (\"data\"), or a chunk before"},
        {kStereo + Chunk("data", ""), 0, "The data chunk (\"data\") holds no samples."},
        {kStereo + "fact" + Number(4) + "ab", 0, "The \"fact\" chunk is cut short by the end of the file."},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        const RefPtr<Demuxer> demuxer = createWavDemuxer();
        const bool opened = demuxer->open(makeRef<FakeStream>(Wave(row.chunks)).get(), nullptr);
        ASSERT_EQ(opened, row.bytesPerFrame != 0);
        if (opened) {
            EXPECT_EQ(AudioOf(demuxer).bytesPerFrame(), row.bytesPerFrame);
            // The duration follows the mended align: 4000 / 4 / 8000 = 0.125 s, but 0.0625 s for
            // an align of 8.
            EXPECT_DOUBLE_EQ(AudioOf(demuxer).duration(), 4000.0 / row.bytesPerFrame / 8000);
        } else {
            EXPECT_EQ(ErrorOf(demuxer), CodecError::InvalidStream);
            // Looks for the cause inside the hint, so a row may give just the part that matters.
            EXPECT_NE(wideToUtf8(demuxer->error()->hint()).find(row.cause), std::string::npos)
                << wideToUtf8(demuxer->error()->hint());
        }
    }
}

TEST(PcmDemuxer, DeliversFiftyMillisecondsOfWholeFrames) {
    // 8820 bytes are 50 ms: 2205 frames of 4 bytes at 44100 Hz. The 10 bytes after them hold two
    // whole frames and half of a third.
    const auto stream = makeRef<FakeStream>(test::Bytes(8820 + 10));
    stream->largestRead = 999;
    const auto params = makeRef<PcmDemuxerParams>();
    const RefPtr<Demuxer> demuxer = createPcmDemuxer();
    // Raw PCM has no header, so the format comes from the parameters alone. Samples of 4 bits are
    // refused, and the same demuxer can then be opened with better parameters.
    params->streamInfo = Describe({.bits = 4});
    EXPECT_FALSE(demuxer->open(stream.get(), params.get()));
    EXPECT_EQ(ErrorOf(demuxer), CodecError::InvalidParameter);

    params->streamInfo = Describe({.rate = 44100, .channels = 2});
    ASSERT_TRUE(demuxer->open(stream.get(), params.get()));
    // The duration counts all 8830 bytes, also the last 2 that no sample delivers.
    EXPECT_DOUBLE_EQ(AudioOf(demuxer).duration(), 8830 / 176400.0);
    ExpectSample(demuxer, 8820, 0, 0.05);
    // Ends at frame 2205 + 2 = 2207; the 2 bytes left over are dropped.
    ExpectSample(demuxer, 8, 0.05, 2207 / 44100.0);
    EXPECT_EQ(ReadError(demuxer), CodecError::EndOfStream);

    ASSERT_TRUE(demuxer->seek(0.04));
    // 0.04 s * 44100 = frame 1764, at 4 bytes each.
    EXPECT_EQ(stream->position(), 4 * 1764);
    stream->seekable = false;
    EXPECT_FALSE(demuxer->seek(0));
    EXPECT_EQ(ErrorOf(demuxer), CodecError::StreamSeek);
}

TEST(WavMuxer, WritesTheExactLayout) {
    // Title becomes INAM and Album becomes IPRD, in UTF-8 with a closing zero; Composer is left
    // out without an error.
    const auto metadata = createMetadata();
    metadata->addAttribute("Title", u"ab");
    metadata->addAttribute("Composer", u"has no place");
    metadata->addAttribute("Album", u"\u00e9");
    const auto stream = makeRef<FakeStream>();
    const RefPtr<Muxer> muxer = MuxerFor({.type = StreamType::ALAW_PCM, .bits = 8});
    ASSERT_TRUE(muxer->open(stream.get(), nullptr, metadata.get()));
    ASSERT_TRUE(muxer->push(SampleOf(test::Bytes(3, 'x')).get(), 0));
    ASSERT_TRUE(muxer->endOfStream(0));

    // IPRD is put together by hand because its padding is not counted in the size of LIST: 4 + 12
    // + 11 = 27 bytes. The outer Chunk then adds the one zero that pads both. Chunk("IPRD", ...)
    // would make the size 28.
    const std::string info = Chunk("LIST", "INFO" + Chunk("INAM", "ab\0"s) + "IPRD" + Number(3) + "\xC3\xA9\0"s);
    // A-law takes a fact chunk with the number of samples, 3, and the odd data is padded but
    // stated as 3 bytes.
    EXPECT_TRUE(test::SameBytes(
        stream->bytes, Wave(info + Format(6, 1, 8000, 8000, 1, 8) + Chunk("fact", Number(3)) + Chunk("data", "xxx"))));

    // Without any samples the file is still complete: a plain format chunk, no fact and a data
    // chunk of size 0.
    const auto empty = makeRef<FakeStream>();
    ASSERT_TRUE(MuxerFor({.channels = 2})->open(empty.get(), nullptr, nullptr));  // finished by its destructor
    EXPECT_TRUE(test::SameBytes(empty->bytes, Wave(kStereo + Chunk("data", ""))));
}

// WAVE_FORMAT_EXTENSIBLE as Microsoft defines it: cbSize 22, the valid bits, dwChannelMask, and a SubFormat GUID
// that opens with the tag of the plain format.
std::string Extensible(int tag, int channels, uint32_t rate, int bits, uint32_t mask) {
    const int blockAlign = channels * bits / 8;
    // The suffix s keeps the zero bytes, at the first of which a plain literal would end. With the
    // 4 bytes of the tag these 12 make up the GUID, and the whole body comes to 40 bytes.
    const std::string guidTail = "\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71"s;
    return Chunk("fmt ", Number(0xFFFE, 2) + Number(channels, 2) + Number(rate) + Number(rate * blockAlign) +
                             Number(blockAlign, 2) + Number(bits, 2) + Number(22, 2) + Number(bits, 2) + Number(mask) +
                             Number(tag) + guidTail);
}

// More than two channels, more than 16 bits, or speakers other than the count's own take the extensible format;
// the reader takes back tag and speakers. A mask that does not name every channel leaves the count's speakers.
TEST(WavMuxer, WritesTheSpeakersAndWideSamplesInTheExtensibleFormat) {
    // 0x60F names six speakers for six channels and is kept. 0x7 names three for four channels, so
    // the file gets mask 0 and the reader answers 0x107. Mono on 0x1 is extensible in spite of its
    // 16 bits, because that is not the speaker that one channel has by default. The float row
    // alone has a fact chunk.
    const struct {
        AudioDescription description;
        std::string format;
        bool fact;
        int32_t layoutRead;
    } kCases[] = {
        {{.channels = 6, .layout = 0x60F, .bits = 24}, Extensible(1, 6, 8000, 24, 0x60F), false, 0x60F},
        {{.channels = 2, .layout = 0x3, .bits = 32, .flags = kPcmFloat}, Extensible(3, 2, 8000, 32, 0x3), true, 0x3},
        {{.channels = 1, .layout = 0x1}, Extensible(1, 1, 8000, 16, 0x1), false, 0x1},
        {{.channels = 4, .layout = 0x7}, Extensible(1, 4, 8000, 16, 0), false, 0x107},
        {{.channels = 2, .layout = 0x3}, kStereo, false, 0x3},
    };
    for (const auto& [description, format, fact, layoutRead] : kCases) {
        SCOPED_TRACE(description.channels);
        const auto stream = makeRef<FakeStream>();
        const RefPtr<Muxer> muxer = MuxerFor(description);
        ASSERT_TRUE(muxer->open(stream.get(), nullptr, nullptr));
        // Two frames of data, which is the count that the fact chunk has to give: 6 channels of 24
        // bits make 36 bytes.
        const std::string data(description.channels * description.bits / 8 * 2, 'x');
        ASSERT_TRUE(muxer->push(SampleOf(test::Bytes(data.begin(), data.end())).get(), 0));
        ASSERT_TRUE(muxer->endOfStream(0));
        const uint32_t frames = 2;
        EXPECT_TRUE(test::SameBytes(stream->bytes,
                                    Wave(format + (fact ? Chunk("fact", Number(frames)) : "") + Chunk("data", data))));

        // Reads the muxer's own output back, so writer and reader are also checked against each
        // other.
        stream->seek(0);
        const RefPtr<Demuxer> demuxer = createWavDemuxer();
        ASSERT_TRUE(demuxer->open(stream.get(), nullptr));
        EXPECT_EQ(AudioOf(demuxer).streamType(), StreamType::LPCM);
        EXPECT_EQ(AudioOf(demuxer).pcmFlags(), description.flags);
        EXPECT_EQ(AudioOf(demuxer).channelLayout(), layoutRead);
    }
}

TEST(WavDemuxer, TakesNoStreamTypeFromAShortOrForeignExtension) {
    std::string foreign = Extensible(1, 6, 8000, 16, 0x3F);
    // Changes the last byte of the GUID. The body has an even 40 bytes, so no padding follows and
    // the last character belongs to the GUID.
    foreign[foreign.size() - 1] ^= 1;
    std::string shortExtension = Extensible(1, 6, 8000, 16, 0x3F);
    // 8 bytes of chunk header and 16 of plain fields come first, so cbSize is at 24. One less than
    // 22 is too short to hold the whole GUID.
    shortExtension[24] = 21;  // cbSize
    for (const std::string& format : {foreign, shortExtension}) {
        const auto stream = makeRef<FakeStream>(Wave(format + Chunk("data", std::string(24, 'x'))));
        const RefPtr<Demuxer> demuxer = createWavDemuxer();
        // The file still opens: only the stream type stays unknown, though the tag in the GUID is
        // that of PCM.
        ASSERT_TRUE(demuxer->open(stream.get(), nullptr));
        EXPECT_EQ(AudioOf(demuxer).streamType(), StreamType::Unknown);
        EXPECT_EQ(AudioOf(demuxer).channelLayout(), 0x3F);
    }
}

TEST(WavMuxer, RefusesWhatWaveCannotHold) {
    // The muxer takes exactly one input; the table tries none and two.
    const RefPtr<Muxer> twoInputs = MuxerFor({});
    twoInputs->inputs()->add(Describe({}).get());
    const std::pair<RefPtr<Muxer>, CodecError> cases[] = {
        {createWavMuxer(), CodecError::InvalidParameter},
        {twoInputs, CodecError::InvalidParameter},
        {MuxerFor({.bits = 12}), CodecError::InvalidParameter},
        {MuxerFor({.channels = 65}), CodecError::InvalidParameter},
        {MuxerFor({.rate = 0}), CodecError::InvalidParameter},
        {MuxerFor({.type = StreamType::AAC}), CodecError::Unsupported},
        {MuxerFor({.type = StreamType::G726_ADPCM, .subType = StreamSubType::G726_LSB_First}), CodecError::Unsupported},
    };
    for (const auto& [muxer, expected] : cases) {
        // open() itself refuses, before any sample is pushed.
        EXPECT_FALSE(muxer->open(makeRef<FakeStream>().get(), nullptr, nullptr));
        EXPECT_EQ(ErrorOf(muxer), expected);
    }
}

TEST(WavMuxer, ReportsAFailureToFinishAndWritesNothingAfterIt) {
    // The sizes in the header are known only at the end, so finishing has to seek back. An
    // unseekable stream therefore takes open() and push() and fails in endOfStream(), with a seek
    // error; a seekable one that stops working gives a write error.
    for (const bool seekable : {false, true}) {
        const auto stream = makeRef<FakeStream>();
        stream->seekable = seekable;
        const RefPtr<Muxer> muxer = MuxerFor({});
        ASSERT_TRUE(muxer->open(stream.get(), nullptr, nullptr));
        ASSERT_TRUE(muxer->push(SampleOf(test::Bytes(100)).get(), 0));
        if (seekable) stream->failsFrom = 0;
        EXPECT_FALSE(muxer->endOfStream(0));
        EXPECT_EQ(ErrorOf(muxer), seekable ? CodecError::StreamWrite : CodecError::StreamSeek);
        muxer->close();
        // 44 bytes of header and 100 of data: close() after the failure must add nothing.
        EXPECT_EQ(stream->bytes.size(), 144U);
    }
}

TEST(WavMuxer, StopsAtFourGibibytes) {
    // Throws the bytes away, so the test does not need 4 GiB of memory.
    struct Sink : FakeStream {
        bool write(const void* /*buffer*/, int32_t /*count*/) override { return true; }
    };
    const RefPtr<Muxer> muxer = MuxerFor({});
    ASSERT_TRUE(muxer->open(makeRef<Sink>().get(), nullptr, nullptr));
    const auto mebibyte = SampleOf(test::Bytes(1 << 20));
    int pushed = 0;
    while (pushed < 5000 && muxer->push(mebibyte.get(), 0)) ++pushed;
    // 4096 pushes of 2^20 bytes would be 2^32, more than a 32-bit size can state; 4095 and the
    // header still fit. The limit of 5000 ends the loop if nothing is refused.
    EXPECT_EQ(pushed, 4095);
    // The refused push does not spoil the file: what was taken before can still be finished.
    EXPECT_TRUE(muxer->close());
}

}  // namespace
}  // namespace dazud::codecs
