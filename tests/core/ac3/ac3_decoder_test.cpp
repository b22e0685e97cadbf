#include "core/ac3/ac3_decoder.h"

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
};

Decoded Decode(ByteSpan stream, uint32_t outputMode = qre::ac3::kOwnChannels, size_t chunk = 4096) {
    qre::AC3DecoderParams params;
    params.outputMode = outputMode;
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
        decoded.refused = status == Status::InvalidStream;
        used = offered - in.GetDataSize();
    }
    return decoded;
}

Path Encoded(int channels, const std::string& options) {
    return referee::Fixture("clip.ac3", referee::AudioSource(48000, channels, 0.5) + " " + options);
}

TEST(Ac3Decoder, BringsEveryChannelModeToItsSpeakers) {
    const std::pair<int, std::string> layouts[] = {{1, "mono"}, {2, "stereo"}, {3, "3.0"}, {3, "FL+FR+BC"},
                                                   {4, "4.0"},  {4, "quad"},   {6, "5.1"}};
    for (const auto& [channels, layout] : layouts) {
        const Path file = Encoded(channels, "-af channelmap=channel_layout=" + layout + " -b:a 448k");
        const Samples pcm = Decode(ReadFile(file)).pcm;
        const Samples expected = referee::DecodeAudio(file);
        EXPECT_EQ(pcm.size(), expected.size()) << layout;
        // The two decoders draw different dither.
        EXPECT_GT(Snr(pcm, expected), channels <= 2 ? 65 : 30) << layout;
        EXPECT_EQ(Decode(ReadFile(file), qre::ac3::kOwnChannels, 5).pcm, pcm) << layout;
    }
}

TEST(Ac3Decoder, IsAsCloseToTheSourceAsTheRefereeWithCoupling) {
    const Samples source = referee::DecodeAudio(referee::Fixture("source.wav", referee::AudioSource(48000, 2, 0.5)));
    const Path file = Encoded(2, "-b:a 64k");
    EXPECT_GT(Snr(Decode(ReadFile(file)).pcm, source, 512), Snr(referee::DecodeAudio(file), source, 512) - 1);
}

TEST(Ac3Decoder, DownmixesToLtRtByDefault) {
    const Bytes stream = ReadFile(Encoded(6, "-b:a 448k"));
    const Samples all = Decode(stream).pcm;
    constexpr double kLevel = 0.291687;  // the headroom of a downmix
    Samples expected;
    for (size_t i = 0; i < all.size(); i += 6) {
        const int surround = all[i + 4] + all[i + 5];
        expected.push_back(static_cast<int16_t>(kLevel * (all[i] + 0.707107 * (all[i + 2] - surround))));
        expected.push_back(static_cast<int16_t>(kLevel * (all[i + 1] + 0.707107 * (all[i + 2] + surround))));
    }
    EXPECT_LE(MaxDifference(Decode(stream, 0).pcm, expected), 1);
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
}

TEST(Ac3Decoder, DecodesTheCorpusAndRefusesOtherSyntaxes) {
    SKIP_WITHOUT_CORPUS();
    for (const std::string name :
         {"millers_crossing_4.0", "monsters_inc_2.0_192_small", "monsters_inc_5.1_448_small", "stereo_44k"}) {
        const Path file = corpus::File("ac3/" + name + ".ac3");
        const Samples pcm = Decode(ReadFile(file)).pcm;
        const Samples expected = referee::DecodeAudio(file, "", "-v fatal");
        EXPECT_GT(pcm.size(), expected.size() * 3 / 4) << name;
        // The 5.1 file is nearly silent, so mostly dither: ffmpeg is 8.3 dB from itself with another seed.
        EXPECT_GT(Snr(pcm, expected), name == "monsters_inc_5.1_448_small" ? 8 : 25) << name;
    }
    for (const char* name : {"ac3/count-english.ac3", "ac3/csi_miami_5.1_256_spx_small.eac3"}) {
        EXPECT_TRUE(Decode(ReadFile(corpus::File(name))).refused) << name;
    }
}

}  // namespace
}  // namespace test
