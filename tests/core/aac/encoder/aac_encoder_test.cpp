// The encoder's object, and the modes that the C interface does not reach.
#include "core/aac/encoder/aac_encoder.h"

#include <cmath>
#include <numbers>

#include "core/aac/decoder/aac_decoder.h"
#include "core/aac/encoder/sbr/setup.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace qre {
namespace {

using aac::ObjectType;
using test::Bytes;
using Samples = std::vector<int16_t>;

// Per channel, so tests on interleaved samples multiply it by the channel count. With SBR the core
// runs at half the rate and its two frames last 2 * 2048 = 4096 samples, which brings `kSbrLag` to
// 5091.
constexpr int kLag = 2 * aac::kFrameLength;
// Two frames of the core, its decimator, and the decoder's two QMF banks with their six slots of look-ahead.
constexpr int kSbrLag = 2 * kLag + 33 + 578 + 6 * 64;

AACEncoderParams Params(int rate, int channels, int bitrate, ObjectType objectType = ObjectType::LC) {
    AACEncoderParams params;
    params.inputInfo = {.channels = channels, .sampleFrequency = rate};
    params.outputInfo.bitrate = bitrate;
    params.objectType = objectType;
    return params;
}

// Made of `expression`, in ffmpeg's notation, where `ch` is the channel.
Samples Signal(const std::string& expression, int rate, int channels, double seconds) {
    // The single quotes are for ffmpeg, where a bare comma would end the filter, and the double
    // ones for the shell.
    const std::string source = "aevalsrc=\"'" + expression + "'\":c=" + std::to_string(channels) +
                               "c:s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    // The extension makes ffmpeg write 16-bit samples without a header, so the bytes are the
    // samples.
    return test::AsSamples<int16_t>(test::ReadFile(test::referee::Fixture("signal.sw", "-f lavfi -i " + source)));
}

// Steady tones, a little noise, and a burst three times a second.
const std::string kProgramme =
    "0.2*sin(2*PI*(220+ch*55)*t)+0.1*sin(2*PI*1320*t)+(random(0)-0.5)*(0.01+0.5*lt(mod(t+ch/9,0.33),0.004))";

// Offers the whole input at once and collects frames until it runs out. Samples that do not fill a
// last frame stay uncoded, which is why the expected sizes below count whole frames.
Bytes Encode(AACEncoderParams params, const Samples& pcm) {
    AACEncoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);
    MediaData in(test::AsBytes(pcm));
    MediaData out(32768);
    Bytes stream;
    Status status = Status::Ok;
    while ((status = encoder.GetFrame(&in, &out)) == Status::Ok) {
        stream.insert(stream.end(), out.Data().begin(), out.Data().end());
    }
    EXPECT_EQ(status, Status::NotEnoughData);
    return stream;
}

Samples RefereeDecode(const Bytes& stream, int channels) {
    const test::Path file = test::TempFile("encoded.aac", stream);
    // A complaint from ffmpeg fails the test even if it still decodes the stream.
    EXPECT_EQ(test::referee::Complaints(file), "");
    // Mono with SBR comes out twice, in case parametric stereo should follow.
    return test::referee::DecodeAudio(file, channels == 1 ? "-af 'pan=mono|c0=c0'" : "");
}

// Our decoder also checks the CRC.
Samples OwnDecode(const Bytes& stream) {
    AACDecoder decoder;
    AACDecoderParams params;
    // Full-rate output, so that the result can be compared with ffmpeg's sample by sample.
    params.settings.downSampled = false;
    EXPECT_EQ(decoder.Init(&params), Status::Ok);
    MediaData in{test::ByteSpan(stream)};
    MediaData out(1 << 17);
    Bytes pcm;
    // Any status but Ok ends the loop, so a decoding error shows up as a result that is too short,
    // and callers have to check sizes or levels.
    for (; decoder.GetFrame(&in, &out) == Status::Ok; out.Reset())
        pcm.insert(pcm.end(), out.Data().begin(), out.Data().end());
    return test::AsSamples<int16_t>(pcm);
}

using test::BandLevel;

TEST(AacEncoder, RefusesSettingsThatItCannotCode) {
    const AACEncoderParams cases[] = {
        Params(44100, 0, 64000),
        Params(44100, 2, 0),
        Params(44000, 2, 64000),
        Params(44100, 9, 640000),
        Params(44100, 2, 64000, ObjectType::Main),
        Params(44100, 1, 64000, ObjectType::SBR),
        Params(24000, 2, 32000, ObjectType::SBR),
        Params(48000, 8, 256000, ObjectType::SBR),
    };
    for (AACEncoderParams params : cases) EXPECT_EQ(AACEncoder().Init(&params), Status::InitFailed);
    // A parameter object of the wrong type gets a status of its own, apart from unusable values.
    BaseCodecParams foreign;
    EXPECT_EQ(AACEncoder().Init(&foreign), Status::NullArgument);
}

TEST(AacEncoder, TakesWholeFramesAndNeedsRoomAfterTheDataPointer) {
    // One SBR frame takes 2048 samples of each channel, so 3000 give one frame and leave 952.
    const Samples pcm(2 * 3000);
    MediaData in(test::AsBytes(pcm));
    MediaData out(2 * 784 + 13);
    AACEncoder encoder;
    EXPECT_EQ(encoder.GetFrame(&in, &out), Status::NotInitialized);

    AACEncoderParams params = Params(44100, 2, 64000, ObjectType::SBR);
    ASSERT_EQ(encoder.Init(&params), Status::Ok);
    ASSERT_EQ(encoder.GetInfo(&params), Status::Ok);
    // The output's rate is that of the core, half the input's.
    EXPECT_EQ(params.outputInfo.sampleFrequency, 22050);
    EXPECT_EQ(params.suggestedInputSize, 2U * 2 * 2048);

    ASSERT_EQ(encoder.GetFrame(&in, &out), Status::Ok);
    EXPECT_DOUBLE_EQ(out.GetEndTime(), 2048.0 / 44100);
    EXPECT_EQ(encoder.GetFrame(&in, &out), Status::NotEnoughData);
    // The call that found too little data must leave it in place.
    EXPECT_EQ(in.GetDataSize(), 2U * 2 * (3000 - 2048));
    // Moving the data pointer by one byte makes the buffer too small. There is still too little
    // input as well, so the encoder has to check the room first.
    out.Consume(1);
    EXPECT_EQ(encoder.GetFrame(&in, &out), Status::NoBufferSpace);

    float seconds = 0;
    // Counts the one frame that was coded, not the input that was offered.
    EXPECT_EQ(encoder.GetDuration(&seconds), Status::Ok);
    EXPECT_FLOAT_EQ(seconds, 2048.0F / 44100);
}

TEST(AacEncoder, AdifDecodesToTheSameSpeakersAsAdts) {
    // Channel configurations 1 to 7 stand for 1 to 6 and 8 speakers, so seven is left out.
    for (const int channels : {1, 2, 3, 4, 5, 6, 8}) {
        const Samples pcm = Signal(kProgramme, 48000, channels, 0.2);
        AACEncoderParams params = Params(48000, channels, 64000 * channels);
        const Samples expected = OwnDecode(Encode(params, pcm));
        // 0.2 s is 9600 samples, or nine whole frames of 1024 and a rest.
        ASSERT_EQ(expected.size(), 9U * aac::kFrameLength * channels);
        params.outputFormat = AACOutputFormat::Adif;
        EXPECT_EQ(OwnDecode(Encode(params, pcm)), expected) << channels;
    }
}

TEST(AacEncoder, BandWiseModeKeepsToTheBitRate) {
    constexpr int kSeconds = 4;
    const Samples pcm = Signal(kProgramme, 44100, 2, kSeconds);
    for (const auto& [bitrate, stereoMode] : {std::pair{24000, 1}, {64000, 2}, {128000, 3}}) {
        AACEncoderParams params = Params(44100, 2, bitrate);
        params.stereoMode = stereoMode;
        params.bandWiseMode = true;
        const Bytes stream = Encode(params, pcm);
        const Samples decoded = RefereeDecode(stream, 2);
        // The two decoders may differ by rounding, but no more.
        EXPECT_LE(test::MaxDifference(OwnDecode(stream), decoded), 1) << bitrate;
        EXPECT_GT(test::Snr(decoded, pcm, 2 * kLag), 10) << bitrate;

        // Raw output has no ADTS headers, so the share counts the coded blocks alone. At 24000
        // bit/s, 4 s may take 12000 bytes at most.
        params.outputFormat = AACOutputFormat::Raw;
        const double share = 8.0 * static_cast<double>(Encode(params, pcm).size()) / kSeconds / bitrate;
        EXPECT_LE(share, 1) << bitrate;
        EXPECT_GT(share, 0.9) << bitrate;
    }
}

// The expression moves on every eighth of a second, and the second channel runs half a step ahead,
// so the channels also meet with different kinds of signal.
TEST(AacEncoder, EveryModeWithstandsExtremeInputAndBitRates) {
    // In turn: silence, the lowest value, the last bit alone, a full-scale square wave, full-scale noise, lone clicks.
    const Samples pcm = Signal(
        "st(1,floor(t*8+ch/2));-eq(ld(1),1)+eq(ld(1),2)*(random(0)-0.5)/10000+eq(ld(1),3)*sgn(sin(n*1.3))"
        "+eq(ld(1),4)*sgn(random(0)-0.5)+gte(ld(1),5)*not(mod(n,1700))",
        48000, 2, 1);
    const std::pair<ObjectType, int> cases[] = {{ObjectType::LC, 1},      {ObjectType::LC, INT32_MAX},
                                                {ObjectType::LTP, 500},   {ObjectType::LTP, INT32_MAX},
                                                {ObjectType::SBR, 21000}, {ObjectType::SBR, 95000}};
    for (const auto& [objectType, bitrate] : cases) {
        for (const bool bandWise : {false, true}) {
            AACEncoderParams params = Params(48000, 2, bitrate, objectType);
            params.stereoMode = 3;
            params.bandWiseMode = bandWise;
            const Bytes stream = Encode(params, pcm);
            // One second is 48000 samples: 46 frames of 1024, or 23 SBR frames of 2048, which
            // comes to the same 47104 for each channel.
            EXPECT_EQ(RefereeDecode(stream, 2).size(), 2U * 46 * aac::kFrameLength) << bitrate;
            EXPECT_EQ(OwnDecode(stream).size(), 2U * 46 * aac::kFrameLength) << bitrate;
        }
    }
}

TEST(AacEncoder, LongTermPredictionPaysOnSteadyTones) {
    const std::string tones = "0.1*(sin(2*PI*50*t)+sin(2*PI*(450+ch*100)*t)+sin(2*PI*1250*t)+sin(2*PI*2050*t))";
    const Samples pcm = Signal(tones, 32000, 2, 1.5);
    const auto steadySnr = [&](const AACEncoderParams& params) {
        // In interleaved samples, so 10000 of each channel. An even number keeps the channels
        // aligned, and cutting both signals alike leaves the lag as it is.
        constexpr int kOnset = 20000;
        const Samples decoded = RefereeDecode(Encode(params, pcm), 2);
        return test::Snr(std::span(decoded).subspan(kOnset), std::span(pcm).subspan(kOnset), 2 * kLag);
    };
    for (const int stereoMode : {1, 3}) {
        AACEncoderParams params = Params(32000, 2, 24000);
        params.stereoMode = stereoMode;
        const double plain = steadySnr(params);
        params.objectType = ObjectType::LTP;
        // Both runs have the same bit rate and stereo mode, so the gain comes from the object type
        // alone.
        EXPECT_GT(steadySnr(params), plain + 15) << stereoMode;
    }
}

TEST(AacEncoder, LongTermPredictionSurvivesShortWindowsAndSparesTheLfe) {
    // Channel 3 is the LFE in ffmpeg's order for six channels. It gets a steady low tone, which
    // would suit a predictor, while the bursts in the others call for short windows.
    const Samples pcm = Signal("if(eq(ch,3),0.3*sin(2*PI*80*t)," + kProgramme + ")", 48000, 6, 1);
    AACEncoderParams params = Params(48000, 6, 384000);
    params.stereoMode = 3;
    const double plain = test::Snr(OwnDecode(Encode(params, pcm)), pcm, 6 * kLag);
    params.objectType = ObjectType::LTP;
    const Bytes stream = Encode(params, pcm);
    // Prediction may cost half a decibel at most against plain LC at the same bit rate.
    EXPECT_GT(test::Snr(OwnDecode(stream), pcm, 6 * kLag), plain - 0.5);
    EXPECT_GT(test::Snr(RefereeDecode(stream, 6), pcm, 6 * kLag), plain - 0.5);
}

TEST(AacEncoder, SbrRestoresTheHighBandAndLeavesNoHoleBelowIt) {
    // The limits count QMF subbands, each 1/128 of the input's rate wide: 16 at 32000 Hz is 4000
    // Hz.
    const struct {
        int rate;
        int channels;
        int bitrate;
        double firstSubband;  // The high band that the tuning gives.
        double endSubband;
    } cases[] = {{32000, 1, 24000, 16, 46},
                 {44100, 2, 32000, 16, 43},
                 {48000, 2, 54000, 27, 54},
                 {44100, 5, 160000, 19, 47},
                 {44100, 6, 160000, 16, 43}};
    for (const auto& [rate, channels, bitrate, first, end] : cases) {
        // The added noise fills the high band, at a level that differs between channels, so mixing
        // them up would show.
        const Samples pcm = Signal(kProgramme + "+0.04*(1+ch)*(random(1)-0.5)", rate, channels, 2);
        const Bytes stream = Encode(Params(rate, channels, bitrate, ObjectType::SBR), pcm);
        const Samples decoded = RefereeDecode(stream, channels);
        EXPECT_GT(test::Snr(OwnDecode(stream), decoded), 40);
        for (int channel = 0; channel < channels; ++channel) {
            // SBR leaves the LFE out, so its high band is not expected back.
            if (channels == 6 && channel == 3) continue;
            SCOPED_TRACE(testing::Message() << "channel " << channel << " of " << channels << " at " << rate);
            const auto gain = [&](double from, double to) {
                return BandLevel(decoded, channels, channel, from / 128, to / 128) -
                       BandLevel(pcm, channels, channel, from / 128, to / 128);
            };
            EXPECT_NEAR(gain(first, end), 0, 3);
            // The four subbands just below belong to the core; a large drop would be a hole
            // between it and the patches.
            EXPECT_GT(gain(first - 4, first), -6);
        }
    }
}

// The noise floor and inverse filtering leave QMF values that the decoder's synthesis passes only in part, and the
// envelopes make up for it: on white noise, where no other error hides it, the level holds within 1 dB.
TEST(AacEncoder, SbrMakesUpForWhatTheSynthesisLoses) {
    // Subbands 23 to 47 at 44100 Hz reach from about 7.9 to 16.2 kHz, the same high band that the
    // test of recordings expects at 48000 bit/s.
    const Samples pcm = Signal("0.3*(random(0)-0.5)", 44100, 2, 4);
    const Samples decoded = RefereeDecode(Encode(Params(44100, 2, 48000, ObjectType::SBR), pcm), 2);
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(
            BandLevel(decoded, 2, channel, 23.0 / 128, 47.0 / 128) - BandLevel(pcm, 2, channel, 23.0 / 128, 47.0 / 128),
            0, 1);
    }
}

TEST(AacEncoder, SbrKeepsTheHighBandOfRecordings) {
    SKIP_WITHOUT_CORPUS_FILES("sources/music_44k_stereo.flac", "sources/castanets48_stereo.wav");
    const struct {
        const char* file;
        int rate;
        int bitrate;
        double firstSubband;
        double endSubband;
    } cases[] = {{"sources/music_44k_stereo.flac", 44100, 48000, 23, 47},
                 {"sources/music_44k_stereo.flac", 44100, 32000, 16, 41},
                 {"sources/castanets48_stereo.wav", 48000, 48000, 22, 45}};
    for (const auto& [file, rate, bitrate, first, end] : cases) {
        // The levels are taken over a whole recording, so the delay of the codec needs no
        // correction.
        const Samples pcm = test::referee::DecodeAudio(test::corpus::File(file));
        const Samples decoded = RefereeDecode(Encode(Params(rate, 2, bitrate, ObjectType::SBR), pcm), 2);
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(BandLevel(decoded, 2, channel, first / 128, end / 128) -
                            BandLevel(pcm, 2, channel, first / 128, end / 128),
                        0, 3)
                << file << " at " << bitrate << ", channel " << channel;
        }
    }
}

// Every row of the tuning table must give frequency tables that a decoder accepts (ISO/IEC 14496-3, 4.6.18.3.2), and
// restore the level of the high band.
TEST(AacEncoder, EverySbrTuningDecodesAndKeepsTheHighBand) {
    int rows = 0;
    for (const bool pair : {false, true}) {
        const int channels = pair ? 2 : 1;
        for (const aac::encoder::SbrTuning& row : aac::encoder::SbrTunings(pair)) {
            ++rows;
            SCOPED_TRACE(testing::Message() << channels << " channels at " << row.coreRate << " Hz from "
                                            << row.lowestBitRate << " bit/s");
            // The middle of the row's range, so that the selection must land on this row, which
            // the next checks confirm.
            const int bitrate = (row.lowestBitRate + row.bitRateLimit) / 2;
            const auto setup = aac::encoder::SelectSbrTuning(row.coreRate, channels, bitrate);
            ASSERT_TRUE(setup);
            EXPECT_EQ(setup->header.layout.startFrequency, row.startFrequency);
            EXPECT_EQ(setup->header.layout.stopFrequency, row.stopFrequency);

            const int rate = 2 * row.coreRate;
            const Samples pcm = Signal(kProgramme + "+0.1*(random(1)-0.5)", rate, channels, 1);
            const test::Path file =
                test::TempFile("tuning.aac", Encode(Params(rate, channels, bitrate, ObjectType::SBR), pcm));
            // With this option ffmpeg stops at errors that it would otherwise conceal, and prints
            // them. What remains after dropping the harmless note on the duration must be empty.
            EXPECT_EQ(test::Run("ffmpeg -nostdin -v warning -err_detect explode -i " + test::Quote(file) +
                                " -f null - 2>&1 | grep -v 'Estimating duration'")
                          .output,
                      "");
            const Samples decoded = RefereeDecode(test::ReadFile(file), channels);
            EXPECT_GT(test::Snr(OwnDecode(test::ReadFile(file)), decoded), 40);
            const double first = setup->tables.FirstSubband() / 128.0;
            const double end = setup->tables.EndSubband() / 128.0;
            // The decoded stream starts late by the two frames of the core and the delays of the filter banks.
            const auto played = std::span(decoded).subspan(kSbrLag * channels);
            const double gain = BandLevel(played, channels, 0, first, end) - BandLevel(pcm, channels, 0, first, end);
            // With 96 kHz input and 10 or 12 kbit/s a channel the core leaves its own band 7 to 10 dB short, and the
            // patches copy its holes: the decoder's limiter then keeps the high band about 3.5 dB short.
            const bool starvedCore =
                row.coreRate == 48000 && pair && row.lowestBitRate < 28000 && row.lowestBitRate > 16000;
            EXPECT_NEAR(gain, 0, starvedCore ? 4.5 : 3);
        }
    }
    // Fails if rows are added or lost, so that an empty or shortened table cannot pass unnoticed.
    EXPECT_EQ(rows, 91);
}

TEST(AacEncoder, SbrFollowsOnsetsAndAddsMissingTones) {
    constexpr int kOnset = 24000;
    // The tone sets in at 0.5 s, sample 24000. The core below it holds nothing but weak noise, so
    // copied patches cannot supply the tone.
    const Samples pcm = Signal("0.02*(random(0)-0.5)+gte(t,0.5)*0.3*sin(2*PI*12200*t)", 48000, 1, 1.2);
    const Samples decoded = RefereeDecode(Encode(Params(48000, 1, 32000, ObjectType::SBR), pcm), 1);
    const auto level = [](const Samples& samples, int start, int count, double lowHertz, double highHertz) {
        return BandLevel(std::span(samples).subspan(start, count), 1, 0, lowHertz / 48000, highHertz / 48000, 256);
    };

    const double tone = level(pcm, kOnset, 8192, 11000, 13500);
    // These 512 samples end 512 before the onset: the tone must not leak ahead of it.
    EXPECT_LT(level(decoded, kSbrLag + kOnset - 1024, 512, 11000, 13500), tone - 25);
    // From 256 samples after the onset the level may be off by 6 dB, and later by 3.
    EXPECT_NEAR(level(decoded, kSbrLag + kOnset + 256, 512, 11000, 13500), tone, 6);
    EXPECT_NEAR(level(decoded, kSbrLag + kOnset + 8192, 8192, 11000, 13500), tone, 3);

    // A tone, unlike noise in its place, is steady.
    for (int start = kSbrLag + kOnset + 8192; start < kSbrLag + kOnset + 16384; start += 256) {
        // Neighbouring stretches of 256 samples, 32 pairs in all, may differ by 2 dB.
        EXPECT_NEAR(level(decoded, start, 256, 11000, 13500), level(decoded, start - 256, 256, 11000, 13500), 2);
    }
}

}  // namespace
}  // namespace qre
