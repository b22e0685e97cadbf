// AAC encoding through the C interface, judged by ffmpeg's decoder.
#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

using Samples = std::vector<int16_t>;

constexpr int kFrame = 1024;
// The encoder's delay in samples of one channel. The sample vectors are interleaved, so
// comparisons multiply it by the channel count: 4096 values in stereo.
constexpr int kLag = 2 * kFrame;

Pin Aac(int bitrate, int stereoMode = KST_STEREO_MODE_LEFT_RIGHT) {
    return Audio(KST_STREAM_TYPE_AAC).Bitrate(bitrate).Param(KST_PARAM_ENCODER_AAC_STEREOMODE, stereoMode);
}

// Pieces of 3000 bytes a channel hold 1500 samples, no multiple of 1024, so frames have to be
// gathered across pushes. A failed open is only recorded, because ASSERT cannot leave a function
// that returns a value.
std::vector<Packet> Encode(const Samples& pcm, int rate, int channels, const Pin& output) {
    Job job(Socket::Bare().Add(Pcm(rate, channels)), Socket::Bare().Add(output));
    EXPECT_TRUE(job.Open());
    return job.Push(Cut(AsBytes(pcm), 3000 * channels));
}

Path EncodeToFile(const Samples& pcm, int rate, int channels, const Pin& output) {
    return TempFile("encoded.aac", Join(Encode(pcm, rate, channels, output)));
}

// The generator has its default seed, so equal arguments give equal noise on every run. An
// amplitude of 200 takes the remainder by 401, 0 to 400, and shifts it to -200 to 200; INT16_MAX
// still fits the sample type.
Samples Noise(size_t count, int amplitude) {
    std::minstd_rand random;
    Samples pcm(count);
    for (int16_t& sample : pcm)
        sample = static_cast<int16_t>(static_cast<int>(random() % (2 * amplitude + 1)) - amplitude);
    return pcm;
}

// In 5.1 and 7.1 the fourth channel is the LFE.
double ToneOf(int channel) {
    // Channel 0 gets 2500 Hz, channel 1 2250 Hz and channel 7 750 Hz, so a channel in the wrong
    // place lacks its tone.
    return channel == 3 ? 100 : 2500 - 250 * channel;
}

Samples Tones(int rate, int channels, int frames) {
    Samples pcm = Noise(static_cast<size_t>(frames) * channels, 200);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const size_t frame = i / channels;
        const double phase = 2 * std::numbers::pi * ToneOf(static_cast<int>(i % channels)) * frame / rate;
        pcm[i] = static_cast<int16_t>(pcm[i] + 8000 * std::sin(phase));
    }
    return pcm;
}

// Tones with a burst now and then, in one channel at a time.
Samples Programme(int rate, int channels) {
    Samples pcm = Tones(rate, channels, 30 * kFrame);
    const Samples burst = Noise(100, 24000);
    // Bursts start at 4400, 8800 and so on to 26400, each at another offset within its frame of
    // 1024; the last ends at 26500, inside the 30720 samples. In stereo they alternate between the
    // channels, beginning with the second.
    for (int n = 1; n < 7; ++n) {
        for (size_t i = 0; i < burst.size(); ++i) pcm[(n * 4400 + i) * channels + n % channels] = burst[i];
    }
    return pcm;
}

// The amplitude of a tone in one channel, over `count` frames from `first`.
double Amplitude(const Samples& pcm, int channels, int channel, double cyclesPerFrame, int first, int count) {
    // Correlating with a rotating phasor gives half of amplitude times count, whatever the phase,
    // so the delay needs no correction. It is exact for whole cycles: 9600 samples at 48 kHz hold
    // 500 cycles of 2500 Hz and 20 of 100 Hz.
    std::complex<double> sum;
    for (int n = first; n < first + count; ++n) {
        sum += std::polar(1.0, 2 * std::numbers::pi * cyclesPerFrame * n) *
               static_cast<double>(pcm.at(n * channels + channel));
    }
    return 2 * std::abs(sum) / count;
}

// The bit rates of 999999 and 9999999 exceed what frames can hold: 6144 bits a channel in 1024
// samples make 132300 bit/s for stereo at 11025 Hz. The encoder has to limit itself and still give
// a valid stream.
TEST(AacEncoding, BothDecodersAgreeOnEveryFormat) {
    const struct {
        int rate;
        int channels;
        int bitrate;
        int stereoMode = KST_STEREO_MODE_LEFT_RIGHT;
    } cases[] = {
        {8000, 1, 16000},
        {11025, 2, 999999},
        {12000, 3, 60000},
        {16000, 4, 96000},
        {22050, 5, 160000},
        {24000, 1, 999999},
        {32000, 6, 256000},
        {44100, 2, 16000},
        {48000, 8, 9999999},
        {64000, 2, 128000},
        {88200, 1, 96000},
        {96000, 8, 16000},
        {44100, 2, 96000, KST_STEREO_MODE_MID_SIDE},
        {48000, 2, 999999, KST_STEREO_MODE_JOINT},
        {44100, 2, 48000, KST_STEREO_MODE_JOINT},
    };
    for (const auto& [rate, channels, bitrate, stereoMode] : cases) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels, " << bitrate << " bit/s");
        const Samples pcm = Programme(rate, channels);
        const Path file = EncodeToFile(pcm, rate, channels, Aac(bitrate, stereoMode));
        const auto verdict = test::Run("ffmpeg -v warning -err_detect explode -i " + Quote(file) +
                                       " -f null - 2>&1 | grep -v 'Estimating duration'");
        EXPECT_EQ(verdict.output, "");

        const Samples decoded = referee::DecodeAudio(file);
        EXPECT_EQ(decoded.size(), pcm.size() + kLag * channels);
        EXPECT_LE(MaxDifference(DecodeAudio(file), decoded), 1);
        // Quality is checked only from 16000 bit/s a channel: 16000 for two channels is left out,
        // 60000 for three counts.
        if (bitrate / channels >= 16000) {
            EXPECT_GT(Snr(decoded, pcm, kLag * channels), 8);
        }
    }
}

TEST(AacEncoding, LagsByTwoFramesAndGetsBetterWithTheBitRate) {
    constexpr int kRate = 32000;  // Low enough for the cut at 20 kHz to set no ceiling.
    const Samples pcm = Programme(kRate, 2);
    double previous = 0;
    for (const int bitrate : {32000, 64000, 128000, 192000, 260000}) {
        const Samples decoded = referee::DecodeAudio(EncodeToFile(pcm, kRate, 2, Aac(bitrate)));
        const double snr = Snr(decoded, pcm, 2 * kLag);
        EXPECT_GT(snr, previous + 0.5) << bitrate;
        previous = snr;
        if (bitrate == 128000) {
            EXPECT_EQ(BestLag(decoded, pcm, 2, kLag + 100), 2 * kLag);
        }
    }
}

TEST(AacEncoding, EachSpeakerKeepsItsToneAndLevel) {
    constexpr int kRate = 48000;
    // Seven channels are missing because ADTS refuses them, as RefusesWhatItCannotCode expects.
    for (const int channels : {1, 2, 3, 4, 5, 6, 8}) {
        const Samples pcm = Tones(kRate, channels, 20 * kFrame);
        const Samples decoded = referee::DecodeAudio(EncodeToFile(pcm, kRate, channels, Aac(64000 * channels)));
        for (int channel = 0; channel < channels; ++channel) {
            // Samples 6000 to 15599 lie clear of the delay at the start and of the end of the
            // tones at 20480. The tolerance of 0.1 dB allows about 7908 to 8093.
            const double amplitude = Amplitude(decoded, channels, channel, ToneOf(channel) / kRate, 6000, 9600);
            EXPECT_NEAR(20 * std::log10(amplitude / 8000), 0, 0.1) << channel << " of " << channels;
        }
    }
}

TEST(AacEncoding, AClickSwitchesToShortWindows) {
    Samples pcm(10 * kFrame);
    pcm[4 * kFrame] = 30000;
    std::string sequences;
    for (const Packet& packet : Encode(pcm, 44100, 1, Aac(64000).SubType(KST_STREAM_SUBTYPE_AAC_RAW))) {
        // Those 16 bits are 3 of element id, 4 of tag, 8 of global gain and a reserved one. The
        // two after them pick the character: 0 long, 1 start, 2 eight short, 3 stop. A header
        // would shift the byte, hence raw packets.
        sequences += "-<|>"[packet.data.at(2) >> 6];  // window_sequence follows 16 bits
    }
    // Ten frames of input and two of delay make twelve packets. The click opens input frame 4 and
    // packet 5 has the short windows, so the encoder must look ahead to put the start window in
    // packet 4.
    EXPECT_EQ(sequences, "----<|>-----");
}

TEST(AacEncoding, NoiseMeetsTheBitRate) {
    constexpr int kRate = 32000;
    constexpr int kSeconds = 30;
    for (const auto& [channels, bitrate] : {std::pair{1, 16000}, {2, 128000}}) {
        const Samples pcm = Noise(static_cast<size_t>(kRate) * kSeconds * channels, 10000);
        // Raw packets leave header bytes out of the count. For 16000 bit/s the 30 seconds should
        // give 60000 bytes, give or take 1800; over that length the two frames of delay hardly
        // weigh.
        const Bytes stream = Join(Encode(pcm, kRate, channels, Aac(bitrate).SubType(KST_STREAM_SUBTYPE_AAC_RAW)));
        EXPECT_NEAR(8.0 * stream.size() / kSeconds / bitrate, 1, 0.03);
    }
}

TEST(AacEncoding, AFullReservoirNeverOverfillsAFrame) {
    for (const int channels : {1, 2, 5}) {
        Samples pcm = Noise(200 * kFrame * channels, INT16_MAX);
        // A hundred frames of silence let unused bits build up, then 300 loud samples in every
        // 1500 demand them at once; between the bursts the noise is at a 32nd of its level.
        for (size_t i = 0; i < pcm.size(); ++i) {
            const size_t frame = i / channels;
            if (frame < 100 * kFrame) pcm[i] = 0;
            if (frame % 1500 > 300) pcm[i] /= 32;
        }
        size_t largest = 0;
        const Pin output = Aac(9999999, KST_STEREO_MODE_JOINT).SubType(KST_STREAM_SUBTYPE_AAC_RAW);
        for (const Packet& packet : Encode(pcm, 32000, channels, output))
            largest = std::max(largest, 8 * packet.data.size());
        EXPECT_LE(largest, 6144U * channels);
        // Without a lower bound an encoder that never came near the limit would pass too.
        EXPECT_GT(largest, 5000U * channels);
    }
}

// After long silence a channel's thresholds must recover, or it would claim all the bits of its pair.
TEST(AacEncoding, AChannelThatFadesInDoesNotStarveItsPartner) {
    Samples pcm = Noise(2 * 150 * kFrame, 3000);
    for (int n = 0; n < 150 * kFrame; ++n) {
        // The factor is 0 up to frame 50, 0.5 at frame 100 and nearly 1 at the end.
        pcm[2 * n + 1] = static_cast<int16_t>(pcm[2 * n + 1] * std::max(0.0, n / (100.0 * kFrame) - 0.5));
    }
    Samples decoded = referee::DecodeAudio(EncodeToFile(pcm, 44100, 2, Aac(192000)));
    // Only the last ten frames count, when the second channel has reached 0.9 of its level.
    // Cutting the same amount from both keeps their lag.
    decoded.erase(decoded.begin(), decoded.begin() + 2 * 140 * kFrame);
    pcm.erase(pcm.begin(), pcm.begin() + 2 * 140 * kFrame);
    EXPECT_GT(Snr(decoded, pcm, 2 * kLag), 6);
}

TEST(AacEncoding, FramesTheOutputAsAsked) {
    const Samples pcm = Programme(44100, 2);
    const auto adts = Encode(pcm, 44100, 2, Aac(96000));
    const auto raw = Encode(pcm, 44100, 2, Aac(96000).SubType(KST_STREAM_SUBTYPE_AAC_RAW));
    const auto adif = Encode(pcm, 44100, 2, Aac(96000).SubType(KST_STREAM_SUBTYPE_AAC_ADIF));
    ASSERT_EQ(adts.size(), 32U);
    ASSERT_EQ(raw.size(), 32U);
    ASSERT_EQ(adif.size(), 32U);

    // MPEG-2 with a CRC, LC at 44100 Hz, two channels.
    EXPECT_EQ(Bytes(adts[5].data.begin(), adts[5].data.begin() + 4), (Bytes{0xFF, 0xF8, 0x50, 0x80}));
    // The header takes 7 bytes and its CRC 2; the rest equals the raw packet, so framing leaves
    // the coding alone.
    EXPECT_EQ(Bytes(adts[5].data.begin() + 9, adts[5].data.end()), raw[5].data);
    EXPECT_NEAR(adts[5].startTime, 5.0 * kFrame / 44100, 1e-9);
    EXPECT_EQ(std::string(adif[0].data.begin(), adif[0].data.begin() + 4), "ADIF");
    EXPECT_EQ(adif[5].data, raw[5].data);
}

TEST(AacEncoding, RefusesWhatItCannotCode) {
    const auto errorOf = [](int rate, int channels, const Pin& output) {
        Job job(Socket::Bare().Add(Pcm(rate, channels)), Socket::Bare().Add(output));
        return job.Open() ? Error() : job.LastError();
    };
    EXPECT_NE(errorOf(7350, 1, Aac(16000)), Error());
    // ADTS has no channel configuration for seven channels, its value 7 meaning eight; a raw
    // stream has no such header to fill.
    EXPECT_NE(errorOf(48000, 7, Aac(320000)), Error());
    EXPECT_EQ(errorOf(48000, 7, Aac(320000).SubType(KST_STREAM_SUBTYPE_AAC_RAW)), Error());
}

TEST(AacEncoding, FillsAnMp4File) {
    const Path wav = referee::Fixture("tones.wav", referee::AudioSource());
    const Path file = Convert(Socket::File(wav), Socket::NewFile("out.mp4").Add(Aac(128000)));
    EXPECT_EQ(referee::Complaints(file), "");
    // The edit list skips the encoder's priming, as ffmpeg follows it: the sound lines up with the source's.
    EXPECT_GT(Snr(referee::DecodeAudio(file), referee::DecodeAudio(wav)), 20);
}

TEST(AacEncoding, KeepsUpWithTheRefereeOnMusic) {
    SKIP_WITHOUT_CORPUS_FILES("sources/music_44k_stereo.flac");
    const Path music = corpus::File("sources/music_44k_stereo.flac");
    const Samples pcm = referee::DecodeAudio(music);
    const Path theirs = referee::Fixture("music.aac", "-i " + Quote(music) + " -c:a aac -b:a 128k");
    const double ours = Snr(referee::DecodeAudio(EncodeToFile(pcm, 44100, 2, Aac(128000))), pcm, 2 * kLag);
    // Each stream is compared at its own encoder's delay, two frames here and one for ffmpeg, and
    // ours may fall behind by less than 1 dB.
    EXPECT_GT(ours, Snr(referee::DecodeAudio(theirs), pcm, 2 * kFrame) - 1);
}

// Pushed PCM whose times resume half a second late, as after lost packets, is encoded with half a second of silence in
// the gap, so that what follows keeps its time; a leap of a minute is a clock that started again, and is not filled.
TEST(AacEncoding, CodesSilenceForAGapInTheTimesOfItsInput) {
    constexpr int kRate = 48000;
    const Samples tone = Noise(2 * kRate, 3000);  // One second of stereo.
    // Cuts the second of sound into ten packets of 0.1 s, 4 bytes a stereo sample, and moves the
    // last five so that the sixth starts at `resumesAt`; 0.5 therefore leaves no gap.
    const auto frames = [&](double resumesAt) {
        std::vector<Packet> packets = Cut(AsBytes(tone), 4 * 4800);
        for (size_t index = 0; index < packets.size(); ++index) {
            packets[index].startTime = 0.1 * static_cast<double>(index) + (index >= 5 ? resumesAt - 0.5 : 0);
        }
        Job job(Socket::Bare().Add(Pcm(kRate, 2)), Socket::Bare().Add(Aac(128000)));
        EXPECT_TRUE(job.Open());
        return job.Push(packets);
    };
    const size_t continuous = frames(0.5).size();
    // Half a second is 24000 samples, or about 23.4 frames.
    EXPECT_NEAR(static_cast<double>(frames(1.0).size() - continuous), 0.5 * kRate / kFrame, 1);
    const std::vector<Packet> leapt = frames(60.5);
    EXPECT_EQ(leapt.size(), continuous);
    EXPECT_NEAR(leapt.back().startTime, 61.0, 0.1);  // Where its input ends, but for the encoder's delay.
}

}  // namespace
}  // namespace test
