// The decoder against ffmpeg, on streams that ffmpeg encodes and on those of the corpus.
#include <gtest/gtest.h>

#include <bit>

#include "core/syntax/aac/constants.h"
#include "decoding.h"
#include "primitives/cpu.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace qre::aac {
namespace {

namespace referee = test::referee;

// Tones that the channels share, for the stereo tools; bursts, for short windows and TNS; and noise.
test::Path Encode(int rate, int channels, const std::string& options, const std::string& name = "lively.aac") {
    // The envelope jumps to 1.05 every 5000 samples and falls with a time constant of 150, so each
    // burst is an attack out of near silence. The doubled backslash leaves one for ffmpeg, which
    // would otherwise take the comma as the end of the filter.
    const std::string shared = "0.3*sin(2765*t)+0.1*sin(19000*t)+0.5*(random(0)-0.5)*(0.05+exp(-mod(n\\,5000)/150))";
    // The second channel is a scaled copy with a weak tone of its own, so the two are alike but
    // not equal. 30000 samples make about 29 frames.
    return referee::Fixture(
        name, "-f lavfi -i 'aevalsrc=" + shared + "|0.7*(" + shared + ")+0.05*sin(900*t):s=" + std::to_string(rate) +
                  "' -af atrim=end_sample=30000 -ac " + std::to_string(channels) + " -c:a aac -strict -2 " + options);
}

Pcm DecodeFile(const test::Path& file) {
    const Decoded decoded = DecodeStream(test::ReadFile(file));
    EXPECT_EQ(decoded.failure, Status::Ok);
    return decoded.Samples();
}

TEST(AacDecoder, LowComplexityIsWithinOneStepAtEveryRate) {
    for (const int rate : kSamplingFrequencies) {
        for (const int channels : {1, 2}) {
            // Noise substitution is off because each decoder draws its own random numbers, and
            // samples could not agree. The bit rate comes to one bit for each sample.
            const test::Path file = Encode(rate, channels, "-aac_pns 0 -b:a " + std::to_string(rate * channels));
            EXPECT_LE(test::MaxDifference(DecodeFile(file), RefereePcm(file)), 1) << rate << " Hz, " << channels;
        }
    }
}

TEST(AacDecoder, StereoToolsAreWithinOneStepWithThePlainKernelsToo) {
    // The plain kernels stay chosen for as long as this object lives, so it must outlast the
    // decoding below.
    const primitives::ScopedCpuLevel plain(primitives::CpuLevel::Plain);
    // Mid/side alone, intensity alone, and then a rate high enough for large quantised values.
    for (const char* options : {"-aac_ms 1 -aac_is 0 -b:a 96k", "-aac_ms 0 -aac_is 1 -b:a 40k", "-b:a 500k"}) {
        const test::Path file = Encode(44100, 2, std::string("-aac_pns 0 ") + options);
        EXPECT_LE(test::MaxDifference(DecodeFile(file), RefereePcm(file)), 1) << options;
    }
}

// Substituted noise cannot match sample by sample, so only the power in each band is compared.
TEST(AacDecoder, SubstitutedNoiseHasTheRightEnergy) {
    const test::Path file = referee::Fixture("noise.aac",
                                             "-f lavfi -i 'aevalsrc=(random(0)-0.5)*(0.1+exp(-mod(n\\,9000)/200))"
                                             ":s=44100:d=2' -ac 2 -c:a aac -b:a 64k -cutoff 14000");
    const Pcm ours = DecodeFile(file);
    const Pcm theirs = RefereePcm(file);
    ASSERT_EQ(ours.size(), theirs.size());
    // Guards the test itself: if the waveforms agreed well, hardly any noise would be substituted
    // and the levels below would prove nothing.
    ASSERT_LT(test::Snr(ours, theirs), 20) << "the stream has too little substituted noise";
    for (int channel = 0; channel < 2; ++channel) {
        // Each band is 0.02 * 44100 = 882 Hz wide, and the last starts below the 14000 Hz cutoff
        // of the encoder.
        for (double from = 0; from < 0.3; from += 0.02) {
            EXPECT_NEAR(BandLevel(ChannelOf(ours, channel, 2), from, from + 0.02),
                        BandLevel(ChannelOf(theirs, channel, 2), from, from + 0.02), 1)
                << from;
        }
    }
}

// These profiles predict from earlier output, so small rounding differences carry over into later
// frames. The test therefore asks for a signal-to-noise ratio and not for a largest difference.
TEST(AacDecoder, PredictingProfilesFollowTheReferee) {
    for (const char* profile : {"aac_main", "aac_ltp"}) {
        for (const int channels : {1, 2}) {
            const test::Path file = Encode(44100, channels, std::string("-aac_pns 0 -b:a 64k -profile:a ") + profile);
            const Pcm ours = DecodeFile(file);
            const Pcm theirs = RefereePcm(file);
            EXPECT_EQ(ours.size(), theirs.size());
            EXPECT_GE(test::Snr(ours, theirs), 70) << profile << " " << channels;
        }
    }
}

TEST(AacDecoder, EachToneReachesItsSpeaker) {
    // From "quad" on, ffmpeg writes a program_config_element. That of "5.1(side)" puts the pair at the back.
    const std::pair<std::string, uint32_t> layouts[] = {
        {"3.0", 0x7}, {"4.0", 0x107},       {"5.0", 0x37},       {"5.1", 0x3F},        {"7.1", 0x63F}, {"quad", 0x33},
        {"2.1", 0xB}, {"5.0(side)", 0x607}, {"5.1(side)", 0x3F}, {"hexagonal", 0x137}, {"4.1", 0x10F},
    };
    constexpr int kRate = 8000;
    for (const auto& [layout, mask] : layouts) {
        const int channels = std::popcount(mask);
        // Bit 3 of the mask is the LFE, and its place is the number of speakers below it. For 2.1
        // the mask is 0xB, 0xB & 7 has two bits set, and so the LFE is channel 2.
        const int lfe = (mask & 8) != 0 ? std::popcount(mask & 7) : -1;
        // The LFE carries only the lowest frequencies, hence its 30 Hz. The others are 300 Hz
        // apart, and the eighth channel gets 2400 Hz, well below the 4000 Hz limit of the rate.
        const auto toneOf = [&](int channel) { return channel == lfe ? 30 : 300 * (channel + 1); };
        std::string tones;
        for (int channel = 0; channel < channels; ++channel) {
            tones += (channel > 0 ? "|" : "") + ("0.3*sin(2*PI*t*" + std::to_string(toneOf(channel)) + ")");
        }
        const test::Path file =
            referee::Fixture("tones.aac", "-f lavfi -i 'aevalsrc=" + tones + ":s=8000:d=1:c=" + layout + "' -c:a aac");
        const Decoded decoded = DecodeStream(test::ReadFile(file));
        ASSERT_EQ(decoded.info.outputInfo.channels, channels) << layout;
        EXPECT_EQ(decoded.info.outputInfo.channelMask, mask) << layout;
        for (int channel = 0; channel < channels; ++channel) {
            const Pcm mono = ChannelOf(decoded.Samples(), channel, channels);
            // A window of 50 Hz around the tone, narrow enough to leave out the neighbouring
            // channels.
            const double tone = BandLevel(mono, (toneOf(channel) - 25.0) / kRate, (toneOf(channel) + 25.0) / kRate);
            EXPECT_GT(tone, 60) << layout << " " << channel;
            // The whole spectrum may hold hardly more power than the tone alone, so a second tone
            // leaking into this channel would fail here.
            EXPECT_NEAR(tone, BandLevel(mono, 0, 0.5), 1) << layout << " " << channel;
        }
    }
}

TEST(AacDecoder, AnyChunksGiveTheSamePcm) {
    // The ID3 tag in front has to be passed over even when it arrives in pieces, and the main
    // profile makes later frames depend on earlier ones.
    const test::Bytes adts =
        test::ReadFile(Encode(44100, 2, "-profile:a aac_main -write_id3v2 1 -metadata title=tagged"));
    const Decoded whole = DecodeStream(adts, adts.size());
    // Two empty results would also be equal. The full 30000 stereo samples take 120000 bytes.
    ASSERT_GT(whole.bytes.size(), 100000U);
    // With single bytes, DecodeStream offers the growing remainder again and again until a frame
    // is complete.
    for (const size_t chunk : {1, 7, 1000}) EXPECT_TRUE(test::SameBytes(DecodeStream(adts, chunk).bytes, whole.bytes));
}

struct CorpusCase {
    const char* name;
    PsMode psMode = PsMode::Off;
    /// ffmpeg fades the first stereo image in from silence, where this decoder starts from mono.
    size_t skippedFrames = 0;
};

// Each family of conformance streams, and each encoder, once.
constexpr CorpusCase kCorpusCases[] = {
    {"al04_44.mp4"},
    {"al05_44.mp4"},
    {"al06_44.mp4"},
    {"al07_96.mp4"},
    {"al15_44.mp4"},
    {"al17_44.mp4"},
    {"am00_88.mp4"},
    {"am05_44.mp4"},
    {"ap05_48.mp4"},
    {"lc_7.1.m4a"},
    {"al_sbr_cm_48_2.mp4"},
    {"al_sbr_cm_48_5.1.mp4"},
    {"al_sbr_sr_48_2_fsaac48.mp4"},
    {"tones_afconvert_44100_stereo_aac_he.m4a"},
    {"tones_dolby_44100_stereo_aac_he.m4a"},
    {"tones_nero_16000_mono_aac_he.m4a"},
    {"3GP_AAC+_8kbps_16khz_mono.3gp", PsMode::Unrestricted},
    {"al_sbr_ps_04_new.mp4", PsMode::Unrestricted},
    {"tones_afconvert_44100_stereo_aac_he2.m4a", PsMode::Unrestricted, 4},
    {"tones_dolby_44100_stereo_aac_he2.m4a", PsMode::Unrestricted},
    {"tones_nero_44100_stereo_aac_he2.m4a", PsMode::Baseline},
};

class AacCorpus : public testing::TestWithParam<CorpusCase> {};
// File names hold dots and other characters that googletest does not allow in a test name, so they
// go through TestName.
INSTANTIATE_TEST_SUITE_P(Streams, AacCorpus, testing::ValuesIn(kCorpusCases),
                         [](const auto& info) { return test::corpus::TestName(info.param.name); });

TEST_P(AacCorpus, FollowsTheRefereeAtTheFullRate) {
    SKIP_WITHOUT_CORPUS_FILES("aac/" + std::string(GetParam().name));
    const test::Path file = test::corpus::File(std::string("aac/") + GetParam().name);
    const Decoded decoded = DecodeTrack(ReadTrack(file), {.downSampled = false, .psMode = GetParam().psMode});
    const Pcm theirs = RefereePcm(file);
    EXPECT_EQ(decoded.failure, Status::Ok);
    const Pcm ours = decoded.Samples();
    // Both sides keep what a player would trim at the start, so even the lengths must match.
    ASSERT_EQ(ours.size(), theirs.size());
    // Counted in 16-bit values: at the doubled rate a frame has 2 * 1024 samples for each of two
    // channels. Four skipped frames are 16384 values.
    const size_t skipped = GetParam().skippedFrames * 4 * kFrameLength;
    EXPECT_GE(test::Snr(std::span(ours).subspan(skipped), std::span(theirs).subspan(skipped)), 70);
}

TEST(AacDecoder, LowPowerAndDownSampledSbrKeepTheSpectrum) {
    SKIP_WITHOUT_CORPUS_FILES("aac/al_sbr_cm_48_2.mp4");
    const test::Path file = test::corpus::File("aac/al_sbr_cm_48_2.mp4");
    const Pcm theirs = ChannelOf(RefereePcm(file), 0, 2);
    // Copied without encoding again. An ADTS header cannot announce SBR, so the decoder has to
    // find it in the frames themselves.
    const test::Bytes adts = referee::Ffmpeg("-i " + test::Quote(file) + " -c copy -f adts -");
    for (const SbrMode mode : {SbrMode::HighQuality, SbrMode::LowPower}) {
        for (const int step : {1, 2}) {
            const Decoded decoded = DecodeStream(adts, 4096, {.sbrMode = mode, .downSampled = step == 2});
            EXPECT_EQ(decoded.info.profile, AACDecoder::kSbrProfileFlag + 2);
            EXPECT_EQ(decoded.info.outputInfo.sampleFrequency, 48000 / step);
            const Pcm ours = ChannelOf(decoded.Samples(), 0, 2);
            // At half the rate there are half as many samples for the same time.
            ASSERT_EQ(ours.size() * step, theirs.size());
            // Real-valued synthesis passes all of the noise floor, where the complex bank cancels half.
            const double tolerance = mode == SbrMode::LowPower ? 3 : 1;
            // Fractions refer to the full rate, so they are multiplied by `step` for our output:
            // 4800 Hz is 0.1 of 48000 but 0.2 of 24000. The lower limit for half rate makes the
            // last band end at 0.225, which is 0.45 there and still below one half.
            for (double from = 0.005; from < (step == 1 ? 0.3 : 0.22); from += 0.02) {
                EXPECT_NEAR(BandLevel(ours, from * step, (from + 0.02) * step), BandLevel(theirs, from, from + 0.02),
                            tolerance)
                    << static_cast<int>(mode) << " " << step << " " << from;
            }
        }
    }
}

TEST(AacDecoder, AdifInAnyChunksSoundsLikeItsAdtsTwin) {
    SKIP_WITHOUT_CORPUS_FILES("aac/adts_CBR88_8s.aac", "aac/adif_CBR88_8s.adif");
    const Decoded adts = DecodeStream(test::ReadFile(test::corpus::File("aac/adts_CBR88_8s.aac")));
    const test::Bytes adif = test::ReadFile(test::corpus::File("aac/adif_CBR88_8s.adif"));
    const Decoded whole = DecodeStream(adif, adif.size());
    EXPECT_EQ(whole.bytes.size(), adts.bytes.size());
    // A loose bound, which asks only for the same sound at the same time. Exact equality is asked
    // of the chunked decoding below.
    EXPECT_GT(test::Snr(whole.Samples(), adts.Samples()), 10);
    EXPECT_TRUE(test::SameBytes(DecodeStream(adif, 37).bytes, whole.bytes));
}

TEST(AacDecoder, AlsIsBitExact) {
    SKIP_WITHOUT_CORPUS();
    const auto entries = test::corpus::Entries("aac/als_");
    // Without entries the loop would check nothing and the test would pass.
    if (entries.empty()) GTEST_SKIP() << "the corpus has no ALS conformance stream";
    for (const auto& entry : entries) {
        const Decoded decoded = DecodeTrack(ReadTrack(entry.path), {.samplesOnly = true});
        EXPECT_EQ(decoded.failure, Status::Ok) << entry.name;
        // ALS is lossless, so a checksum of the output can take the place of a comparison with
        // ffmpeg.
        EXPECT_EQ(test::Md5(decoded.bytes), entry.md5) << entry.name;
    }
}

// The two are refused at different points: a low delay configuration already by Init, the LATM
// transport only when a frame is asked for, since DecodeStream expects Init to succeed.
TEST(AacDecoder, RefusesLowDelayAndLatm) {
    SKIP_WITHOUT_CORPUS_FILES("aac/loasLatm_CBR88_8s.loas");
    for (const auto& entry : test::corpus::Entries("aac/er_")) {
        EXPECT_EQ(DecodeTrack(ReadTrack(entry.path)).failure, Status::InitFailed) << entry.name;
    }
    EXPECT_EQ(DecodeStream(test::ReadFile(test::corpus::File("aac/loasLatm_CBR88_8s.loas"))).failure,
              Status::Unsupported);
}

}  // namespace
}  // namespace qre::aac
