#include <algorithm>
#include <cmath>
#include <optional>

#include "core/ac3/ac3_decoder.h"

#include "bitstream/bit_writer.h"
#include "bitstream/crc.h"

#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace test {
namespace {

using qre::Status;
using Samples = std::vector<int16_t>;

struct Decoded {
    Samples pcm;
    bool refused = false;
    bool unsupported = false;  ///< Refused as a syntax that is not decoded, not as damage.
    uint32_t inputMask = 0;
    uint32_t outputMask = 0;
};

qre::AC3DecoderParams Output(uint32_t mode, uint32_t lfe = 0) {
    qre::AC3DecoderParams params;
    params.outputMode = mode;
    params.outputLfe = lfe;
    return params;
}

Decoded Decode(ByteSpan stream, qre::AC3DecoderParams params, size_t chunk = 4096) {
    qre::AC3Decoder decoder;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);
    qre::MediaData out(18432);
    Decoded decoded;
    for (size_t used = 0, offered = 0; offered < stream.size() && !decoded.refused;) {
        offered = std::min(offered + chunk, stream.size());
        qre::MediaData in(stream.subspan(used, offered - used));
        Status status = decoder.GetFrame(&in, &out);
        for (; status == Status::Ok; status = decoder.GetFrame(&in, &out)) {
            const auto frame = AsSamples<int16_t>(out.Data());
            decoded.pcm.insert(decoded.pcm.end(), frame.begin(), frame.end());
        }
        decoded.refused = status == Status::InvalidStream || status == Status::Unsupported;
        decoded.unsupported = status == Status::Unsupported;
        used = offered - in.GetDataSize();
    }
    qre::AudioCodecParams info;
    if (decoder.GetInfo(&info) == Status::Ok) {
        decoded.inputMask = info.inputInfo.channelMask;
        decoded.outputMask = info.outputInfo.channelMask;
    }
    return decoded;
}

Decoded Decode(ByteSpan stream, uint32_t outputMode = qre::ac3::kOwnChannels, size_t chunk = 4096) {
    return Decode(stream, Output(outputMode), chunk);
}

Samples Channel(const Samples& pcm, int channels, int channel) {
    Samples one;
    for (size_t i = channel; i < pcm.size(); i += channels) one.push_back(pcm[i]);
    return one;
}

Path Encoded(int channels, const std::string& options) {
    return referee::Fixture("clip.ac3", referee::AudioSource(48000, channels, 0.5) + " " + options);
}

// A tone of its own in each channel, with a little noise; 60 Hz suits an LFE channel.
std::string Tones(const std::vector<int>& hertz) {
    std::string signals;
    for (size_t channel = 0; channel < hertz.size(); ++channel) {
        if (channel > 0) signals += "|";
        signals +=
            "0.3*sin(2*PI*" + std::to_string(hertz[channel]) + "*t)+0.02*(random(" + std::to_string(channel) + ")-0.5)";
    }
    return "-f lavfi -i 'aevalsrc=" + signals + ":s=48000:d=0.5' ";
}

// Every acmod that the referee's encoder writes, with and without LFE (its 2/2 with LFE comes out as 3/2), in
// speaker-mask order.
TEST(Ac3Decoder, BringsEveryChannelModeToItsSpeakers) {
    struct Layout {
        std::string name;
        uint32_t mask;
        std::vector<int> hertz;
    };
    const Layout layouts[] = {
        {"mono", 0x4, {500}},
        {"FC+LFE", 0xC, {500, 60}},
        {"stereo", 0x3, {400, 700}},
        {"FL+FR+LFE", 0xB, {400, 700, 60}},
        {"3.0", 0x7, {400, 700, 1000}},
        {"FL+FR+FC+LFE", 0xF, {400, 700, 1000, 60}},
        {"FL+FR+BC", 0x103, {400, 700, 1300}},
        {"FL+FR+LFE+BC", 0x10B, {400, 700, 60, 1300}},
        {"4.0", 0x107, {400, 700, 1000, 1300}},
        {"FL+FR+FC+LFE+BC", 0x10F, {400, 700, 1000, 60, 1300}},
        {"quad", 0x33, {400, 700, 1300, 1600}},
        {"FL+FR+FC+BL+BR", 0x37, {400, 700, 1000, 1300, 1600}},
        {"5.1", 0x3F, {400, 700, 1000, 60, 1300, 1600}},
    };
    for (const auto& [name, mask, hertz] : layouts) {
        SCOPED_TRACE(name);
        const auto channels = static_cast<int>(hertz.size());
        const Path file = referee::Fixture(
            "layout.ac3", Tones(hertz) + "-af channelmap=channel_layout=" + name + " -c:a ac3 -b:a 448k");
        const Decoded decoded = Decode(ReadFile(file));
        const Samples expected = referee::DecodeAudio(file);
        ASSERT_EQ(decoded.pcm.size(), expected.size());
        EXPECT_EQ(decoded.inputMask, mask);
        EXPECT_EQ(decoded.outputMask, mask);
        // The two decoders draw different dither, which is what limits each channel.
        for (int channel = 0; channel < channels; ++channel) {
            EXPECT_GT(Snr(Channel(decoded.pcm, channels, channel), Channel(expected, channels, channel)), 30)
                << channel;
        }
        EXPECT_EQ(Decode(ReadFile(file), qre::ac3::kOwnChannels, 5).pcm, decoded.pcm);
    }
}

// Where nearly every bin has bits, dither hardly counts.
TEST(Ac3Decoder, MatchesTheRefereeAtAHighRate) {
    const Path file = Encoded(2, "-b:a 448k");
    EXPECT_GT(Snr(Decode(ReadFile(file)).pcm, referee::DecodeAudio(file)), 65);
}

// At low rates most bins are coded coarsely, or coupled, or left to dither. The encoder delays by 256 samples.
TEST(Ac3Decoder, IsAsCloseToTheSourceAsTheRefereeAtLowRates) {
    struct Case {
        std::string layout;
        std::vector<int> hertz;
        int kilobits;
    };
    const Case cases[] = {{"mono", {500}, 32},
                          {"mono", {500}, 64},
                          {"stereo", {400, 700}, 64},
                          {"stereo", {400, 700}, 96},
                          {"3.0", {400, 700, 1000}, 96},
                          {"5.1", {400, 700, 1000, 60, 1300, 1600}, 192},
                          {"5.1", {400, 700, 1000, 60, 1300, 1600}, 256}};
    for (const auto& [layout, hertz, kilobits] : cases) {
        SCOPED_TRACE(testing::Message() << layout << " at " << kilobits << " kbit/s");
        const std::string source = Tones(hertz) + "-af channelmap=channel_layout=" + layout;
        const Samples original = referee::DecodeAudio(referee::Fixture("source.wav", source));
        const Path file = referee::Fixture("low.ac3", source + " -c:a ac3 -b:a " + std::to_string(kilobits) + "k");
        const ptrdiff_t lag = 256 * std::ssize(hertz);
        const double ours = Snr(Decode(ReadFile(file)).pcm, original, lag);
        EXPECT_GT(ours, Snr(referee::DecodeAudio(file), original, lag) - 1);
        EXPECT_GT(ours, 15);
    }
}

// Each output channel as a sum of the stream's own channels, as output mode 8 gives them, in mask order.
Samples Mix(const Samples& own, size_t channels, const std::vector<std::vector<double>>& rows, double level) {
    Samples mixed;
    for (size_t i = 0; i + channels <= own.size(); i += channels) {
        for (const auto& row : rows) {
            double sum = 0;
            for (size_t channel = 0; channel < channels; ++channel) sum += row.at(channel) * own[i + channel];
            mixed.push_back(static_cast<int16_t>(std::lround(level * sum)));
        }
    }
    return mixed;
}

// The rows are A/52's downmix equations with the decoder's own choices; the level of a downmix in the default
// compression mode is its headroom, G(-11/6) of the gain words.
TEST(Ac3Decoder, MixesEachOutputByItsMatrix) {
    constexpr double h = 0.707107;
    constexpr double kHeadroom = 0.291687;
    const std::vector<int> fiveOne = {400, 700, 1000, 60, 1300, 1600};
    const std::vector<int> five = {400, 700, 1000, 1300, 1600};
    const std::vector<int> four = {400, 700, 1300, 1600};
    const std::string levels = "-center_mixlev 0.595 -surround_mixlev 0.5 ";
    struct Case {
        std::string layout;
        std::vector<int> hertz;
        std::string options;
        uint32_t mode;
        uint32_t lfe;
        int karaoke;  // beyond 3: not a karaoke stream
        double level;
        std::vector<std::vector<double>> rows;
    };
    const Case cases[] = {
        {"5.1", fiveOne, "", 0, 0, 9, kHeadroom, {{1, 0, h, 0, -h, -h}, {0, 1, h, 0, h, h}}},
        {"5.1", fiveOne, levels, 2, 0, 9, kHeadroom, {{1, 0, 0.594604, 0, 0.5, 0}, {0, 1, 0.594604, 0, 0, 0.5}}},
        {"5.1",
         fiveOne,
         levels,
         2,
         1,
         9,
         kHeadroom,
         {{1, 0, 0.594604, 0, 0.5, 0}, {0, 1, 0.594604, 0, 0, 0.5}, {0, 0, 0, 1, 0, 0}}},
        {"5.1", fiveOne, "-center_mixlev 0.707 -surround_mixlev 0.707", 1, 0, 9, kHeadroom, {{h, h, 1, 0, 0.5, 0.5}}},
        {"5.1",
         fiveOne,
         "",
         7,
         0,
         9,
         1,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
        {"quad", four, "-surround_mixlev 0", 2, 0, 9, 1, {{1, 0, 0, 0}, {0, 1, 0, 0}}},
        {"quad", four, "", 4, 0, 9, kHeadroom, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, h, h}}},
        {"FL+FR+BC", {400, 700, 1300}, "", 6, 0, 9, 1, {{1, 0, 0}, {0, 1, 0}, {0, 0, h}, {0, 0, h}}},
        {"mono", {500}, "", 2, 0, 9, 1, {{h}, {h}}},
        {"mono", {500}, "", 3, 0, 9, 1, {{0}, {0}, {1}}},
        {"stereo", {400, 700}, "", 1, 0, 9, kHeadroom, {{h, h}}},
        // Karaoke: the centre is the guide melody and the surrounds are the vocals.
        {"5.0", five, "", 2, 0, 3, kHeadroom, {{1, 0, h, 1, 0}, {0, 1, h, 0, 1}}},
        {"5.0", five, "", 2, 0, 0, kHeadroom, {{1, 0, h, 0, 0}, {0, 1, h, 0, 0}}},
        {"5.0", five, "", 2, 0, 1, kHeadroom, {{1, 0, h, h, 0}, {0, 1, h, h, 0}}},
        {"5.0", five, "", 2, 0, 2, kHeadroom, {{1, 0, h, 0, h}, {0, 1, h, 0, h}}},
        {"5.0", five, levels, 2, 0, -1, kHeadroom, {{1, 0, 0.594604, 0.5, 0}, {0, 1, 0.594604, 0, 0.5}}},
        {"5.0", five, "", 3, 0, 3, kHeadroom, {{1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 0}}},
        {"5.0", five, "", 3, 0, 1, kHeadroom, {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 1, 0}}},
        {"5.0", five, "", 1, 0, 3, kHeadroom, {{h, h, 1, h, h}}},
        {"5.0",
         five,
         "",
         7,
         0,
         3,
         kHeadroom,
         {{1, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
        {"4.0", {400, 700, 1000, 1300}, levels, 3, 0, -1, kHeadroom, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0.5}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.layout + " " + test.options + " to " + std::to_string(test.mode) + " karaoke " +
                     std::to_string(test.karaoke));
        const std::string source =
            Tones(test.hertz) + "-af channelmap=channel_layout=" + test.layout + " -c:a ac3 -b:a 448k " + test.options;
        const bool karaoke = test.karaoke <= 3;
        const Path file = referee::Fixture("mix.ac3", source + (karaoke ? " -audio_service_type ka" : ""));
        const Samples own = Decode(ReadFile(referee::Fixture("mix.ac3", source))).pcm;
        qre::AC3DecoderParams params = Output(test.mode, test.lfe);
        if (karaoke) params.karaokeMode = test.karaoke;
        const Samples mixed = Decode(ReadFile(file), params).pcm;
        EXPECT_LE(MaxDifference(mixed, Mix(own, test.hertz.size(), test.rows, test.level)), 2);
    }
}

void CopyBits(qre::BitReader& from, qre::BitWriter& to, uint64_t count) {
    for (; count > 0; count -= std::min<uint64_t>(count, 32)) {
        const int chunk = static_cast<int>(std::min<uint64_t>(count, 32));
        to.Write(from.Read(chunk), chunk);
    }
}

// The zero-remainder check of A/52 over `range`, whose first two bytes are the CRC word to be found. The CRC is linear,
// so the word is the sum of those of its bits whose own remainders add up to the rest's.
void SetLeadingCrc(std::span<uint8_t> range) {
    range[0] = range[1] = 0;
    const uint16_t rest = qre::Crc16(range, 0);
    std::array<uint16_t, 16> ofBit{};
    Bytes alone(range.size());
    for (int bit = 0; bit < 16; ++bit) {
        alone[0] = static_cast<uint8_t>((1 << bit) >> 8);
        alone[1] = static_cast<uint8_t>(1 << bit);
        ofBit[bit] = qre::Crc16(alone, 0);
    }
    for (uint32_t word = 0; word < 0x10000; ++word) {
        uint16_t sum = rest;
        for (int bit = 0; bit < 16; ++bit) sum ^= (word >> bit & 1) != 0 ? ofBit[bit] : 0;
        if (sum == 0) {
            range[0] = static_cast<uint8_t>(word >> 8);
            range[1] = static_cast<uint8_t>(word);
            return;
        }
    }
    ADD_FAILURE() << "no CRC word";
}

// Rewrites a 2/0 stream without coupling or rematrixing as 1+1 (acmod 0): bsi loses dsurmod and gains the second
// programme's fields, and every block gains dynrng2e and loses rematstr. The auxiliary bits at the end make room.
Bytes ToDualMono(const Bytes& stereo) {
    Bytes dual;
    for (size_t offset = 0; offset + qre::ac3::kHeaderBytes <= stereo.size();) {
        const auto header = qre::ac3::ParseFrameHeader(ByteSpan(stereo).subspan(offset));
        if (!header || header->acmod != 2 || offset + header->FrameBytes() > stereo.size()) {
            ADD_FAILURE() << "not a 2/0 frame at " << offset;
            return {};
        }
        const ByteSpan frame = ByteSpan(stereo).subspan(offset, header->FrameBytes());
        offset += frame.size();

        // Where each block starts and ends, as the decoder reads them.
        qre::BitReader blocks(frame);
        const qre::ac3::Bsi bsi = qre::ac3::ParseBsi(*header, blocks);
        qre::ac3::AudioBlock block;
        auto coefficients = std::make_unique<qre::ac3::BlockCoefficients>();
        int16_t dither = 1;
        std::array<uint64_t, qre::ac3::kBlocks + 1> bounds{blocks.Position()};
        for (int index = 0; index < qre::ac3::kBlocks; ++index) {
            EXPECT_TRUE(qre::ac3::ParseAudioBlock(bsi, index == 0, blocks, block));
            qre::ac3::AllocateBits(bsi, block);
            qre::ac3::DecodeMantissas(bsi, block, 2, blocks, dither, *coefficients);
            bounds[index + 1] = blocks.Position();
        }

        Bytes out(frame.size());
        qre::BitWriter to(out);
        qre::BitReader from(frame);
        CopyBits(from, to, 40);  // sync word, crc1, fscod, frmsizecod
        CopyBits(from, to, 8);   // bsid, bsmod
        from.Skip(3);
        to.Write(0, 3);  // acmod
        from.Skip(2);    // dsurmod
        CopyBits(from, to, 1);
        const uint32_t dialnorm = from.Read(5);
        to.Write(dialnorm, 5);
        for (const int field : {8, 8, 7}) {  // compr, langcod, mixlevel and roomtyp
            const bool present = from.ReadFlag();
            to.WriteFlag(present);
            if (present) CopyBits(from, to, field);
        }
        to.Write(dialnorm, 5);
        to.Write(0, 3);
        CopyBits(from, to, bounds[0] - from.Position());
        for (int index = 0; index < qre::ac3::kBlocks; ++index) {
            CopyBits(from, to, 4);  // blksw, dithflag
            const bool dynrng = from.ReadFlag();
            to.WriteFlag(dynrng);
            if (dynrng) CopyBits(from, to, 8);
            to.WriteFlag(false);  // dynrng2e
            const bool strategy = from.ReadFlag();
            to.WriteFlag(strategy);
            if (strategy) {
                EXPECT_FALSE(from.ReadFlag()) << "coupling";
            }
            if (strategy) to.WriteFlag(false);
            if (from.ReadFlag()) {
                EXPECT_EQ(from.Read(4), 0U) << "rematrixing";
            }
            CopyBits(from, to, bounds[index + 1] - from.Position());
        }
        const uint64_t tail = 8 * frame.size() - 18;  // auxdatae, crcrsv, crc2
        EXPECT_LE(to.Position(), tail) << "no room";
        while (to.Position() < 8 * frame.size()) {
            to.Write(0, static_cast<int>(std::min<uint64_t>(8 * frame.size() - to.Position(), 32)));
        }
        to.Flush();
        const size_t split = 2 * (frame.size() / 4 + frame.size() / 16);
        const uint16_t crc2 = qre::Crc16(ByteSpan(out).subspan(split, out.size() - split - 2), 0);
        out[out.size() - 2] = static_cast<uint8_t>(crc2 >> 8);
        out[out.size() - 1] = static_cast<uint8_t>(crc2);
        SetLeadingCrc(std::span(out).subspan(2, split - 2));
        dual.insert(dual.end(), out.begin(), out.end());
    }
    return dual;
}

// The first programme of a 1+1 stream is in the L role and the second in the R role.
TEST(Ac3Decoder, ReproducesDualMonoAsAsked) {
    const Path stereo = referee::Fixture(
        "separate.ac3", Tones({400, 700}) + "-c:a ac3 -b:a 448k -stereo_rematrixing 0 -channel_coupling 0");
    const Path file = TempFile("dual.ac3", ToDualMono(ReadFile(stereo)));
    const Bytes stream = ReadFile(file);
    const Decoded both = Decode(stream, 2);
    const Samples expected = referee::DecodeAudio(file);
    ASSERT_EQ(both.pcm.size(), expected.size());
    EXPECT_EQ(both.inputMask, 3U);
    // Dither limits the agreement, as it does for the stereo stream, which both decoders play the same.
    EXPECT_GT(Snr(both.pcm, expected), 40);
    EXPECT_EQ(both.pcm, Decode(ReadFile(stereo), 2).pcm);

    constexpr double h = 0.707107;
    struct Case {
        uint32_t outputMode;
        uint32_t dualMonoMode;
        std::vector<std::vector<double>> rows;
    };
    const Case cases[] = {
        {2, 1, {{h, 0}, {h, 0}}},
        {2, 2, {{0, h}, {0, h}}},
        {2, 3, {{0.5, 0.5}, {0.5, 0.5}}},
        {1, 0, {{0.5, 0.5}}},
        {1, 2, {{0, 1}}},
        {3, 0, {{1, 0}, {0, 1}, {0, 0}}},
        {3, 1, {{0, 0}, {0, 0}, {1, 0}}},
        {0, 0, {{1, 0}, {0, 1}}},
    };
    for (const Case& test : cases) {
        qre::AC3DecoderParams params = Output(test.outputMode);
        params.dualMonoMode = test.dualMonoMode;
        EXPECT_LE(MaxDifference(Decode(stream, params).pcm, Mix(both.pcm, 2, test.rows, 1)), 1)
            << test.outputMode << " " << test.dualMonoMode;
    }
}

// Gain words as the decoder keeps them: 20 fraction bits.
constexpr int DynrngWord(int code) {
    return static_cast<int8_t>(code) * (1 << 15);
}
constexpr int ComprWord(int code) {
    return static_cast<int8_t>(code) * (1 << 16);
}

// A 1+1 stream: the first programme is in the L role and the second in the R role, each with its own gain.
TEST(Ac3Downmix, ReproducesDualMonoAsAsked) {
    constexpr float h = 0.707107F;
    qre::ac3::Bsi bsi;
    bsi.acmod = 0;
    const std::array dynrng = {DynrngWord(0x20), DynrngWord(0xE0)};  // +6.02 dB and -6.02 dB
    constexpr float g1 = 2;
    constexpr float g2 = 0.5;
    struct Case {
        uint32_t outputMode;
        uint32_t dualMonoMode;
        std::vector<std::array<float, 2>> rows;  // of the first and the second programme
    };
    const Case cases[] = {
        {1, 0, {{0.5F * g1, 0.5F * g2}}},
        {1, 1, {{g1, 0}}},
        {1, 2, {{0, g2}}},
        {1, 3, {{0.5F * g1, 0.5F * g2}}},
        {2, 0, {{g1, 0}, {0, g2}}},
        {2, 1, {{h * g1, 0}, {h * g1, 0}}},
        {2, 2, {{0, h * g2}, {0, h * g2}}},
        {2, 3, {{0.5F * g1, 0.5F * g2}, {0.5F * g1, 0.5F * g2}}},
        {0, 0, {{g1, 0}, {0, g2}}},
        {3, 0, {{g1, 0}, {0, g2}, {0, 0}}},
        {3, 1, {{0, 0}, {0, 0}, {g1, 0}}},
        {3, 2, {{0, 0}, {0, 0}, {0, g2}}},
        {3, 3, {{0, 0}, {0, 0}, {0.5F * g1, 0.5F * g2}}},
        {6, 0, {{g1, 0}, {0, g2}, {0, 0}, {0, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << test.outputMode << " dual mono " << test.dualMonoMode);
        qre::ac3::Settings settings;
        settings.outputMode = test.outputMode;
        settings.dualMonoMode = test.dualMonoMode;
        const auto matrix = qre::ac3::Downmix(settings, bsi, dynrng);
        ASSERT_EQ(qre::ac3::LayoutOf(settings, bsi).Channels(), std::ssize(test.rows));
        for (size_t output = 0; output < test.rows.size(); ++output) {
            EXPECT_NEAR(matrix[output][0], test.rows[output][0], 1e-5) << output;
            EXPECT_NEAR(matrix[output][1], test.rows[output][1], 1e-5) << output;
        }
    }
}

// The gain of a block by compression mode. Each expected value is worked out by hand from A/52's gain words,
// G(v) = (1 + fraction of v) x 2^(integer part of v), with the headroom K = 11/6 taken off a downmix.
TEST(Ac3Downmix, AppliesEachCompressionMode) {
    constexpr float kDialogue = 0.31498F;  // dialnorm 21: 2^(-10/6)
    struct Case {
        uint32_t mode;
        bool downmix;  // 3/2 to 2/0, else 2/0 to 2/0
        int dynrng;
        std::optional<int> compr;
        float boost;
        float cut;
        float gain;
    };
    const Case cases[] = {
        {0, false, 0x20, {}, 1, 1, 2},
        {0, false, 0x20, {}, 0.5F, 1, 1.5},  // the fraction is linear
        {0, false, 0xE0, {}, 1, 1, 0.5},
        {0, false, 0xE0, {}, 1, 0.5F, 0.75},
        {0, false, 0xE0, {}, 1, 0, 1},
        {0, false, 0x1F, {}, 1, 1, 1.96875},
        {0, true, 0, {}, 1, 1, 0.291687},
        {0, true, 0x20, {}, 1, 1, 0.583374},
        {1, false, 0x20, {}, 1, 1, 2 * kDialogue},
        {1, true, 0, {}, 1, 1, 0.291687F * kDialogue},
        {2, true, 0, {}, 1, 1, kDialogue},                // line mode leaves out the headroom
        {2, true, 0xE0, {}, 1, 0.25F, 0.5F * kDialogue},  // and applies a full cut in a downmix
        {2, false, 0xE0, {}, 1, 0.5F, 0.75F * kDialogue},
        {2, false, 0x20, {}, 0.5F, 1, 1.5F * kDialogue},
        {3, false, 0x20, 0xF0, 1, 1, 1.83333F * kDialogue},  // RF mode takes compr, 11 dB up
        {3, false, 0x20, 0, 1, 1, 7.33333F * kDialogue},     // or dynrng when compr is 0
        {3, true, 0, {}, 1, 1, 0.291687F * kDialogue},       // and dynrng without compr
        {3, false, 0xE0, {}, 1, 0, 0.5F * kDialogue},        // where the scales do not apply
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << test.mode << " downmix " << test.downmix << " dynrng "
                                        << test.dynrng << " boost " << test.boost << " cut " << test.cut);
        qre::ac3::Bsi bsi;
        bsi.acmod = test.downmix ? 7 : 2;
        bsi.programmes[0].dialogueGain = kDialogue;
        bsi.programmes[0].hasCompr = test.compr.has_value();
        bsi.programmes[0].compr = ComprWord(test.compr.value_or(0));
        qre::ac3::Settings settings;
        settings.outputMode = 2;
        settings.compressionMode = test.mode;
        settings.boostScale = test.boost;
        settings.cutScale = test.cut;
        const auto matrix = qre::ac3::Downmix(settings, bsi, {DynrngWord(test.dynrng), 0});
        EXPECT_NEAR(matrix[0][0], test.gain, 1e-4 * test.gain);
        EXPECT_EQ(matrix[0][test.downmix ? 2 : 1], 0);  // R, in the stream's order of channels
    }
}

// Bins without bits take (r1 + r2) / (2 sqrt 2) of the 16-bit generator, r1 = state x 47989 and r2 = r1 x 47989, each
// cut to 16 signed bits; a channel without dither reads zeros and leaves the generator alone.
TEST(Ac3Mantissas, DrawsDitherFromTheGenerator) {
    qre::ac3::Bsi bsi;
    bsi.acmod = 1;
    qre::ac3::AudioBlock block;
    qre::ac3::Channel& channel = block.channels[0];
    channel.end = 3;
    channel.exponents[1] = 3;
    const Bytes nothing(4);
    auto coefficients = std::make_unique<qre::ac3::BlockCoefficients>();

    int16_t state = 1;
    qre::BitReader quiet(nothing);
    qre::ac3::DecodeMantissas(bsi, block, 1, quiet, state, *coefficients);
    EXPECT_EQ(state, 1);
    EXPECT_EQ((*coefficients)[0][0], 0);

    channel.dither = true;
    qre::BitReader bits(nothing);
    qre::ac3::DecodeMantissas(bsi, block, 1, bits, state, *coefficients);
    EXPECT_EQ(state, 8489);  // after -17547, 9081; -26291, 20273; -923, 8489
    EXPECT_NEAR((*coefficients)[0][0], (-17547 + 9081) * 0.35355338 / 32768, 1e-7);
    EXPECT_NEAR((*coefficients)[0][1], (-26291 + 20273) * 0.35355338 / 32768 / 8, 1e-7);
    EXPECT_NEAR((*coefficients)[0][2], (-923 + 8489) * 0.35355338 / 32768, 1e-7);
    EXPECT_EQ((*coefficients)[0][3], 0);
    EXPECT_EQ(bits.Position(), 0U);
}

// A skip field may say how loud each coupling sub-band is meant to be in a target downmix; the coordinates are then
// moved by the difference, in steps of 1/12 of an octave, between the channel's rounded weights there and in the
// output. L of a 3/2 stream weighs 0.889881 in Lt/Rt and 0.670906 in 2/0: at level 15 that is 13 against 10 steps.
TEST(Ac3Mantissas, AdjustsCouplingToTheTargetDownmix) {
    qre::ac3::Bsi bsi;
    bsi.acmod = 7;
    qre::ac3::AudioBlock block;
    block.couplingInUse = true;
    block.coupling.start = 37;
    block.coupling.end = 73;
    qre::ac3::Channel& left = block.channels[0];
    left.coupled = true;
    left.dither = true;
    left.end = 37;
    left.coordinates.fill(1);
    const auto decode = [&](uint32_t outputMode, int level) {
        block.targetMode = 2;
        block.adjustmentLevels[0] = level;
        const Bytes nothing(4);
        qre::BitReader bits(nothing);
        int16_t state = 1;
        auto coefficients = std::make_unique<qre::ac3::BlockCoefficients>();
        qre::ac3::DecodeMantissas(bsi, block, outputMode, bits, state, *coefficients);
        return (*coefficients)[0];
    };
    const auto plain = decode(0, 0);
    EXPECT_EQ(decode(2, 15), plain);
    const auto adjusted = decode(0, 15);
    for (int bin = 37; bin < 49; ++bin) EXPECT_NEAR(adjusted[bin], plain[bin] * 0.8408964F, 1e-6) << bin;  // 2^(-3/12)
    for (int bin = 49; bin < 73; ++bin) EXPECT_EQ(adjusted[bin], plain[bin]) << bin;
    EXPECT_NE(plain[40], 0);
}

TEST(Ac3Decoder, ConcealsDamageAndPassesOverAFalseSyncWord) {
    constexpr size_t kFrameBytes = 768;
    const Bytes stream = ReadFile(Encoded(2, "-b:a 192k"));
    const Samples clean = Decode(stream).pcm;
    for (const size_t position : {size_t{4}, size_t{100}, kFrameBytes - 10}) {
        Bytes damaged = stream;
        damaged[3 * kFrameBytes + position] ^= 2;
        const Samples pcm = Decode(damaged).pcm;
        EXPECT_EQ(pcm.size(), clean.size()) << position;
        EXPECT_NE(pcm, clean) << position;
    }
    Bytes prefixed = {0, 0x0B, 0x77, 1, 2, 0x9E, 0x40, 0x40};
    prefixed.insert(prefixed.end(), stream.begin(), stream.end());
    EXPECT_EQ(Decode(prefixed).pcm, clean);

    // Until a frame has passed crc1, one that claims E-AC-3's bsid is refused; after that, its failed crc1 is
    // concealed.
    for (const size_t frame : {0, 2}) {
        Bytes enhanced = stream;
        uint8_t& bsid = enhanced[frame * kFrameBytes + 5];
        bsid = static_cast<uint8_t>(16 << 3 | (bsid & 7));
        const Decoded decoded = Decode(enhanced);
        EXPECT_EQ(decoded.refused, frame == 0);
        EXPECT_EQ(decoded.unsupported, frame == 0);
        if (frame != 0) {
            EXPECT_EQ(decoded.pcm.size(), clean.size());
        }
    }

    // Muting: crc1 covers blocks 0 and 1, crc2 the rest. The first muted block still holds the tail of the last good
    // one; those after it are silent.
    constexpr size_t kBlockSamples = 2 * 256;
    for (const auto& [position, firstBad] : {std::pair<size_t, size_t>{100, 0}, {kFrameBytes - 10, 2}}) {
        Bytes damaged = stream;
        damaged[3 * kFrameBytes + position] ^= 2;
        qre::AC3DecoderParams params = Output(2);
        params.concealmentMode = 1;
        const Samples pcm = Decode(damaged, params).pcm;
        ASSERT_EQ(pcm.size(), clean.size());
        const auto block = [&](const Samples& samples, size_t index) {
            return std::span(samples).subspan((18 + index) * kBlockSamples, kBlockSamples);
        };
        for (size_t index = 0; index < 6; ++index) {
            const auto samples = block(pcm, index);
            if (index < firstBad) {
                EXPECT_TRUE(std::ranges::equal(samples, block(clean, index))) << position << " " << index;
            } else if (index == firstBad) {
                EXPECT_NE(std::ranges::count(samples, 0), std::ssize(samples)) << position;
            } else {
                EXPECT_EQ(std::ranges::count(samples, 0), std::ssize(samples)) << position << " " << index;
            }
        }
        // The next frame recovers, with dither that has drawn fewer values.
        const size_t recovered = 25 * kBlockSamples;
        EXPECT_GT(Snr(std::span(pcm).subspan(recovered), std::span(clean).subspan(recovered)), 40) << position;
    }
}

TEST(Ac3Decoder, ConsumesWhatItReadsAndNothingWithoutRoom) {
    qre::AC3Decoder decoder;
    qre::AC3DecoderParams params;
    ASSERT_EQ(decoder.Init(&params), Status::Ok);
    Bytes prefixed = {0, 0x0B, 0x77, 1, 2, 0x9E, 0x40, 0x40};
    const Bytes stream = ReadFile(Encoded(2, "-b:a 192k"));
    prefixed.insert(prefixed.end(), stream.begin(), stream.end());
    qre::MediaData in{ByteSpan(prefixed)};
    qre::MediaData small(6143);
    EXPECT_EQ(decoder.GetFrame(&in, &small), Status::NoBufferSpace);
    EXPECT_EQ(in.GetDataSize(), prefixed.size());

    // A reserved fscod is refused once read, at 34 bits; a reserved frmsizecod at 40.
    for (const auto& [header, consumed] : {std::pair<Bytes, size_t>{{0x0B, 0x77, 0, 0, 0xC0, 0x40, 0x40, 0}, 4},
                                           std::pair<Bytes, size_t>{{0x0B, 0x77, 0, 0, 0x28, 0x40, 0x40, 0}, 5}}) {
        qre::MediaData bad{ByteSpan(header)};
        qre::MediaData out(18432);
        EXPECT_EQ(decoder.GetFrame(&bad, &out), Status::InvalidStream);
        EXPECT_EQ(bad.GetDataSize(), header.size() - consumed);
        EXPECT_EQ(out.GetDataSize(), 6144U);
    }
}

TEST(Ac3Decoder, DecodesTheCorpusAndRefusesOtherSyntaxes) {
    SKIP_WITHOUT_CORPUS_FILES("ac3/millers_crossing_4.0.ac3", "ac3/monsters_inc_2.0_192_small.ac3",
                              "ac3/monsters_inc_5.1_448_small.ac3", "ac3/stereo_44k.ac3", "ac3/sample.ac3",
                              "ac3/count-english.ac3", "ac3/csi_miami_5.1_256_spx_small.eac3");
    // ffmpeg misplaces the channels of millers' one short block, and is 5 dB lower there for it. The 5.1 file is
    // nearly silent, so mostly dither: ffmpeg is 8.3 dB from itself with another seed. sample.ac3 has bsid 6, the
    // alternative syntax, behind an ID3 tag.
    const std::pair<std::string, double> files[] = {{"millers_crossing_4.0", 30},
                                                    {"monsters_inc_2.0_192_small", 25},
                                                    {"monsters_inc_5.1_448_small", 8},
                                                    {"stereo_44k", 25},
                                                    {"sample", 25}};
    for (const auto& [name, least] : files) {
        SCOPED_TRACE(name);
        const Path file = corpus::File("ac3/" + name + ".ac3");
        const Decoded decoded = Decode(ReadFile(file));
        const Samples expected = referee::DecodeAudio(file, "", "-v fatal");
        EXPECT_FALSE(decoded.refused);
        EXPECT_GT(decoded.pcm.size(), expected.size() * 3 / 4);
        EXPECT_GT(Snr(decoded.pcm, expected), least);
    }
    for (const char* name : {"ac3/count-english.ac3", "ac3/csi_miami_5.1_256_spx_small.eac3"}) {
        EXPECT_TRUE(Decode(ReadFile(corpus::File(name))).refused) << name;
    }
}

// These three carry dynrng, which both decoders apply by default; at the scale 0 neither does.
TEST(Ac3Decoder, ScalesDynamicRangeAsTheRefereeDoes) {
    SKIP_WITHOUT_CORPUS_FILES("ac3/millers_crossing_4.0.ac3", "ac3/monsters_inc_2.0_192_small.ac3", "ac3/sample.ac3");
    for (const std::string name : {"millers_crossing_4.0", "monsters_inc_2.0_192_small", "sample"}) {
        SCOPED_TRACE(name);
        const Path file = corpus::File("ac3/" + name + ".ac3");
        qre::AC3DecoderParams params = Output(qre::ac3::kOwnChannels);
        params.boostScale = params.cutScale = 0;
        const Samples unscaled = Decode(ReadFile(file), params).pcm;
        const Samples expected = referee::DecodeAudio(file, "", "-v fatal -drc_scale 0");
        EXPECT_GT(Snr(unscaled, expected), 25);
        EXPECT_LT(Snr(Decode(ReadFile(file)).pcm, expected), 20);
    }
}

// Modes other than 0 apply dialnorm: -21 dB is 10 dB below the reference level of -31. The output gain applies in
// every mode.
TEST(Ac3Decoder, AppliesDialogueNormalisationOutsideTheDefaultMode) {
    const Bytes stream = ReadFile(Encoded(2, "-b:a 448k -dialnorm -21"));
    const Samples plain = Decode(stream, 2).pcm;
    for (const uint32_t mode : {1, 2, 3}) {
        qre::AC3DecoderParams params = Output(2);
        params.compressionMode = mode;
        const Samples pcm = Decode(stream, params).pcm;
        ASSERT_EQ(pcm.size(), plain.size());
        Samples expected;
        for (const int16_t sample : plain) expected.push_back(static_cast<int16_t>(std::lround(0.31498 * sample)));
        EXPECT_LE(MaxDifference(pcm, expected), 1) << mode;
    }

    qre::AC3DecoderParams params = Output(2);
    params.outputGain = 0.5;
    Samples halved;
    for (const int16_t sample : plain) halved.push_back(static_cast<int16_t>(std::lround(0.5 * sample)));
    EXPECT_LE(MaxDifference(Decode(stream, params).pcm, halved), 1);
}

}  // namespace
}  // namespace test
