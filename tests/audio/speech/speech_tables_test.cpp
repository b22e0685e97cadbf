// G.711 and G.726 through their function tables: the ITU-T test sequences and the checks of the arguments.
#include <functional>

#include "support/compare.h"
#include "support/corpus.h"
#include "table_codec.h"

namespace dazud::codecs::speech {
namespace {

using enum SpeechStatus;
using Words = std::vector<int16_t>;

Words ReadWords(const std::string& name) {
    // The files hold one 16-bit word for each sample or code, even where a code has just 2 bits.
    return test::AsSamples<int16_t>(test::ReadFile(test::corpus::File("speech/" + name + ".w16")));
}

test::Bytes Joined(const std::vector<CodedFrame>& frames) {
    test::Bytes bytes;
    // The borders between frames are lost, so streams can be compared whatever their division.
    for (const CodedFrame& frame : frames) bytes.insert(bytes.end(), frame.bytes.begin(), frame.bytes.end());
    return bytes;
}

TEST(G711, MatchesTheItuSweep) {
    SKIP_WITHOUT_CORPUS_FILES("speech/g711/sweep.src.w16", "speech/g711/sweep-r.a.w16", "speech/g711/sweep-r.u.w16",
                              "speech/g711/sweep-r.rea.w16", "speech/g711/sweep-r.reu.w16");
    const Words sweep = ReadWords("g711/sweep.src");
    for (const auto& [law, suffix] : {std::pair(PcmLaw::ALaw, "a"), std::pair(PcmLaw::MuLaw, "u")}) {
        // G.711 gives one byte for each sample.
        test::Bytes codes(sweep.size());
        primitives::CompressG711(law, sweep, codes.data());
        // Widens each code to a word, the form of the reference file.
        EXPECT_EQ(Words(codes.begin(), codes.end()), ReadWords(std::string("g711/sweep-r.") + suffix));
        Words samples(codes.size());
        primitives::ExpandG711(law, codes, samples.data());
        EXPECT_EQ(samples, ReadWords(std::string("g711/sweep-r.re") + suffix));
    }
}

// The parameters are the bits of a code and whether codes are packed from the most significant
// bit. The helpers turn the reference files, which hold one code a word, into packed streams and
// run them through a new codec each time.
class G726Sequences : public testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_CORPUS_FILES("speech/g726/nrm.a.w16", "speech/g726/ovr.m.w16", "speech/g726/i" + rate() + ".w16");
    }

    static int codeBits() { return std::get<0>(GetParam()); }
    static bool msbFirst() { return std::get<1>(GetParam()); }
    // In kbit/s, as the file names have it: 3 bits at 8000 samples a second are 24.
    static std::string rate() { return std::to_string(8 * codeBits()); }

    static TableCodec start(Direction direction, PcmLaw law) {
        // The packing is chosen by the function table and not by an option; law and bit rate have
        // to be set before init.
        TableCodec codec(msbFirst() ? g726MsbFirstFunctions : g726LsbFirstFunctions, direction);
        codec.options.law = law;
        codec.options.modes.bitRate = codeBits() * kSampleRate;
        EXPECT_EQ(codec.init(), Ok);
        return codec;
    }

    static test::Bytes pack(const Words& codes) {
        // Whole bytes only: bits of the last codes that do not fill a byte are dropped.
        test::Bytes bytes(codes.size() * codeBits() / 8);
        for (size_t at = 0; at < 8 * bytes.size(); ++at) {
            const size_t inCode = at % codeBits();
            // Bit `at` of the stream is bit `inCode` of its code, counted from the top or from the
            // bottom. The 3-bit codes 5, 3, 6 start with the byte 10101111 when packed from the
            // most significant bit, and with 10011101 from the least.
            const int bit = (codes[at / codeBits()] >> (msbFirst() ? codeBits() - 1 - inCode : inCode)) & 1;
            bytes[at / 8] |= bit << (msbFirst() ? 7 - at % 8 : at % 8);
        }
        return bytes;
    }

    static void expectEncoding(const std::string& input, PcmLaw law, const std::string& codes) {
        Words samples = ReadWords("g726/" + input);
        // The input files hold G.711 codes, which are expanded to linear samples because that is
        // what the encoder takes.
        for (int16_t& sample : samples) sample = primitives::ExpandG711(law, static_cast<uint8_t>(sample));
        const test::Bytes coded = Joined(start(Direction::Encode, law).encode(samples));
        EXPECT_TRUE(test::SameBytes(coded, pack(ReadWords("g726/" + codes)))) << codes;
    }

    static void expectDecoding(const std::string& codes, PcmLaw law, const std::string& output) {
        const test::Bytes bytes = pack(ReadWords("g726/" + codes));
        std::vector<CodedFrame> frames;
        for (size_t at = 0; at < bytes.size(); at += frames.back().bytes.size()) {
            // 10 bytes for each bit of a code are 80 samples, one frame. The last frame may be
            // shorter, and the loop moves on by the size actually taken.
            const auto frame = std::span(bytes).subspan(at, std::min<size_t>(10 * codeBits(), bytes.size() - at));
            frames.push_back({.bytes = {frame.begin(), frame.end()}});
        }
        // A difference of 0 demands equality in every sample.
        EXPECT_EQ(test::MaxDifference(start(Direction::Decode, law).decode(frames), ReadWords("g726/" + output)), 0)
            << output;
    }
};

TEST_P(G726Sequences, AreBitExact) {
    for (const auto& [input, prefix] : {std::pair<std::string, std::string>("nrm", "rn"), {"ovr", "rv"}}) {
        const std::string name = prefix + rate();
        expectEncoding(input + ".a", PcmLaw::ALaw, name + "fa.i");
        expectEncoding(input + ".m", PcmLaw::MuLaw, name + "fm.i");
        // Each coded stream is decoded under both laws, also under the one it was not made with:
        // fx is A-law input with mu-law output, fc the reverse.
        expectDecoding(name + "fa.i", PcmLaw::ALaw, name + "fa.o");
        expectDecoding(name + "fa.i", PcmLaw::MuLaw, name + "fx.o");
        expectDecoding(name + "fm.i", PcmLaw::MuLaw, name + "fm.o");
        expectDecoding(name + "fm.i", PcmLaw::ALaw, name + "fc.o");
    }
    // These streams come as codes without a matching input, so they are decoded and not encoded.
    expectDecoding("i" + rate(), PcmLaw::ALaw, "ri" + rate() + "fa.o");
    expectDecoding("i" + rate(), PcmLaw::MuLaw, "ri" + rate() + "fm.o");
}

// The end of Range is excluded, so this gives 2 to 5 bits, each with both packings.
INSTANTIATE_TEST_SUITE_P(RatesAndPackings, G726Sequences, testing::Combine(testing::Range(2, 6), testing::Bool()));

TEST(SpeechTables, InitChecksTheOptions) {
    // Each row changes one option of an otherwise valid set and gives the status for G.711 and for
    // G.726. The two differ where G.711 has voice activity detection and G.726 has none, and for
    // law 7, which the G.711 table accepts.
    const struct {
        std::function<void(SpeechCodecOptions&)> change;
        SpeechStatus g711;
        SpeechStatus g726;
    } cases[] = {
        {[](auto& options) { options.modes.vad = 1; }, Ok, UnsupportedVad},
        {[](auto& options) { options.modes.vad = 2; }, UnsupportedVad, UnsupportedVad},
        {[](auto& options) { options.pcmFormat.sampleRate = 44100; }, UnsupportedPcmFormat, UnsupportedPcmFormat},
        {[](auto& options) { options.law = PcmLaw{-1}; }, OutOfRange, OutOfRange},
        {[](auto& options) { options.law = PcmLaw{7}; }, Ok, OutOfRange},
        {[](auto& options) { options.modes.bitRate = 48000; }, UnsupportedBitRate, UnsupportedBitRate},
        {[](auto& options) { options.direction = Direction::Duplex; }, NoOperation, NoOperation},
    };
    for (const auto& row : cases) {
        for (const auto& [table, expected] :
             {std::pair(&g711ALawFunctions, row.g711), {&g726MsbFirstFunctions, row.g726}}) {
            // A new codec for each check, so the change of one row does not reach the next.
            TableCodec codec(*table, Direction::Encode);
            row.change(codec.options);
            EXPECT_EQ(codec.init(), expected) << "row " << &row - cases;
        }
    }
}

TEST(SpeechTables, BoundTheOutputSize) {
    // The last column is a size if positive and a status if negative. Incomplete frames do not
    // count: 161 bytes hold one PCM frame of 160 and give 80 coded bytes, while 159 hold none and
    // fail. With silence suppression a coded frame may be a description of 2 bytes, so 10 bytes
    // can expand to 5 frames of 160, or 800 bytes. For the largest input that product no longer
    // fits, which is a status too. At 24000 a frame has 30 bytes, so 61 give two frames.
    const struct {
        const SpeechCodecFunctions& table;
        Direction direction;
        int32_t vad;
        int32_t bitRate;
        int32_t inputBytes;
        int32_t sizeOrStatus;
    } cases[] = {
        {g711ALawFunctions, Direction::Encode, 0, 64000, 161, 80},
        {g711ALawFunctions, Direction::Encode, 0, 64000, 159, -6},
        {g711ALawFunctions, Direction::Decode, 1, 64000, 10, 800},
        {g711ALawFunctions, Direction::Decode, 1, 64000, INT32_MAX, -10},
        {g711ALawFunctions, Direction::Decode, -1, 64000, 80, -2},
        {g711ALawFunctions, Direction::Duplex, 5, 64000, 162, 320},
        {g726LsbFirstFunctions, Direction::Encode, 0, 32000, 160, 40},
        {g726LsbFirstFunctions, Direction::Decode, 0, 32000, 39, -6},
        {g726LsbFirstFunctions, Direction::Decode, 0, 24000, 61, 320},
        {g726LsbFirstFunctions, Direction::Decode, 0, 64000, 80, -4},
    };
    for (const auto& row : cases) {
        const SpeechCodecOptions options{.direction = row.direction, .modes = {.vad = row.vad}};
        int32_t size = 0;
        // The bit rate is an argument of its own here; the one in the options is left at its
        // default.
        const SpeechStatus status = row.table.QueryOutputSize(&options, row.bitRate, row.inputBytes, &size);
        EXPECT_EQ(status == Ok ? size : static_cast<int32_t>(status), row.sizeOrStatus) << "row " << &row - cases;
    }
}

TEST(SpeechTables, G711RefusesShortAndUnknownFrames) {
    TableCodec encoder(g711MuLawFunctions, Direction::Encode);
    TableCodec decoder(g711MuLawFunctions, Direction::Decode);
    ASSERT_EQ(encoder.init(), Ok);
    ASSERT_EQ(decoder.init(), Ok);
    Frame samples{};
    test::Bytes bytes(kFrameSamples);
    // Both buffers are declared one byte shorter than a frame. The memory behind them is complete,
    // so it is the stated size that has to be checked.
    PcmStream pcm{samples.data(), kPcmFrameBytes - 1, encoder.options.pcmFormat, 64000};
    SpeechBitstream coded{bytes.data(), kFrameSamples - 1, FrameType::Speech, 64000};

    EXPECT_EQ(encoder.table.Encode(encoder.handle, &pcm, &coded), NoOperation);
    // A refused call reports that no PCM was used, instead of leaving the old count.
    EXPECT_EQ(pcm.byteCount, 0);
    EXPECT_EQ(decoder.table.Decode(decoder.handle, &coded, &pcm), OutOfRange);
    // A frame type outside the known ones is refused although the buffer is still short, so the
    // type is judged before the length.
    coded.frameType = FrameType{2};
    EXPECT_EQ(decoder.table.Decode(decoder.handle, &coded, &pcm), NoOperation);
    EXPECT_EQ(decoder.table.Decode(encoder.handle, nullptr, &pcm), NoOperation);
    // The handle is checked before the stream: with both null, the answer concerns the handle.
    EXPECT_EQ(decoder.table.Decode(nullptr, nullptr, &pcm), NullHandle);
    // The frame size cannot be set, not even to 80.
    EXPECT_EQ(decoder.table.SetFrameSize(&decoder.options, decoder.handle, 80), NoOperation);
}

TEST(SpeechTables, G726StartsAfreshAtANewBitRate) {
    // 80 samples make the frame and 16 the two groups of 8. The other 4 fill no group and are
    // dropped, so at 3 bits a sample 96 * 3 / 8 = 36 bytes remain.
    const Words samples(100, 5000);  // one frame and two whole groups
    TableCodec fresh(g726MsbFirstFunctions, Direction::Encode);
    fresh.options.modes.bitRate = 24000;
    ASSERT_EQ(fresh.init(), Ok);
    const test::Bytes expected = Joined(fresh.encode(samples));
    EXPECT_EQ(expected.size(), 36U);

    TableCodec used(g726MsbFirstFunctions, Direction::Encode);
    ASSERT_EQ(used.init(), Ok);
    // Leaves the encoder adapted to this signal at its default rate. The next call must discard
    // that state because the rate has changed.
    used.encode(samples);
    used.options.modes.bitRate = 24000;
    EXPECT_EQ(Joined(used.encode(samples)), expected);
    SpeechCodecInfo info;
    ASSERT_EQ(used.table.QueryInfo(used.handle, &info), Ok);
    EXPECT_EQ(info.options.modes.bitRate, 24000);

    // Without a change of rate the state carries on, so the same samples give other bytes. This
    // also leaves the encoder in a state from which Reset has to bring it back.
    EXPECT_NE(Joined(used.encode(samples)), expected);
    ASSERT_EQ(used.table.Reset(&used.options.modes, used.handle), Ok);
    EXPECT_EQ(Joined(used.encode(samples)), expected);
}

}  // namespace
}  // namespace dazud::codecs::speech
