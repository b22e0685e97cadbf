#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "bitstream/bit_reader.h"
#include "coding.h"
#include "core/mpegaudio/encoder/mp3_encoder.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/referee.h"

namespace test {
namespace {

using Samples = std::vector<int16_t>;
using qre::Status;

constexpr double kToneLevel = 9000;

struct Settings {
    int layer = 3;
    int rate = 44100;
    int channels = 2;
    int kilobits = 128;
    int stereoMode = 1;
    int variable = 0;
    int fullSearch = 0;
    int forceMpeg1 = 0;
    uint32_t mask = 0;
    int dematrix = 0;

    qre::MP3EncoderParams Params() const {
        qre::MP3EncoderParams params;
        params.inputInfo = {.channels = channels, .sampleFrequency = rate, .channelMask = mask};
        params.outputInfo.bitrate = 1000 * kilobits;
        params.layer = layer;
        params.stereoMode = stereoMode;
        params.variableBitrate = variable;
        params.fullHuffmanSearch = fullSearch;
        params.forceMpeg1 = forceMpeg1;
        params.dematrixProcedure = dematrix;
        return params;
    }

    std::string Name() const {
        return testing::PrintToString(
            std::tuple(layer, rate, channels, kilobits, stereoMode, variable, mask, dematrix));
    }
};

// Checks on the way that every output is one frame, and that no frame is lost.
Bytes Encode(const Settings& settings, const Samples& pcm) {
    qre::MP3EncoderParams params = settings.Params();
    qre::MP3Encoder encoder;
    EXPECT_EQ(encoder.Init(&params), Status::Ok);
    EXPECT_EQ(encoder.GetInfo(&params), Status::Ok);
    qre::MediaData in(AsBytes(pcm));
    qre::MediaData out(params.suggestedOutputSize);
    Bytes stream;
    size_t frames = 0;
    while (encoder.GetFrame(in.GetDataSize() >= params.suggestedInputSize ? &in : nullptr, &out) == Status::Ok) {
        if (out.GetDataSize() == 0) continue;
        const auto header = qre::mpegaudio::ParseFrameHeader(out.Data());
        EXPECT_TRUE(header && header->FrameBytes() == out.GetDataSize());
        stream.insert(stream.end(), out.Data().begin(), out.Data().end());
        ++frames;
    }
    EXPECT_EQ(frames, 2 * pcm.size() / params.suggestedInputSize);
    return stream;
}

// ffmpeg stops at a bad CRC, at main data that the reservoir does not hold, and at code that overruns its granule.
Samples RefereeDecode(const Bytes& stream, int layer) {
    const std::string options = "-xerror -err_detect crccheck+bitstream+buffer+explode -f mp3 -c:a mp";
    return referee::DecodeAudio(TempFile("encoded.mp3", stream), "", options + std::to_string(layer) + "float");
}

Samples Tones(int rate, const std::vector<double>& hertz) {
    Samples pcm;
    for (int i = 0; i < rate; ++i) {
        for (const double tone : hertz) {
            pcm.push_back(static_cast<int16_t>(kToneLevel * std::sin(2 * std::numbers::pi * tone * i / rate)));
        }
    }
    return pcm;
}

// In dB over `kToneLevel`, in the middle half of about a second. `hertz` is even.
double LevelOf(const Samples& pcm, int rate, int channels, int channel, double hertz) {
    std::complex<double> sum;
    const size_t count = rate / 2;
    for (size_t i = count / 2; i < count / 2 + count; ++i) {
        const double angle = 2 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
        sum += std::polar(1.0, angle) * static_cast<double>(pcm.at(i * channels + channel));
    }
    return 20 * std::log10(2 * std::abs(sum) / static_cast<double>(count) / kToneLevel);
}

// Noise that swells and stops abruptly, which brings on every block type.
Samples Bursts(size_t count, int amplitude) {
    std::minstd_rand random;
    Samples pcm(count);
    for (size_t i = 0; i < count; ++i) {
        const int noise = static_cast<int>(random() % (2 * amplitude + 1)) - amplitude;
        pcm[i] = static_cast<int16_t>(i % 9000 < 4000 ? noise / 500 : noise);
    }
    return pcm;
}

constexpr Settings kSettings[] = {
    {1, 48000, 2, 384},    {1, 22050, 1, 96},           {2, 44100, 2, 192},       {2, 32000, 1, 48},
    {2, 48000, 2, 96, 3},  {2, 16000, 2, 64},           {2, 8000, 1, 64},         {3, 44100, 2, 128},
    {3, 48000, 2, 192, 2}, {3, 32000, 2, 128, 3, 0, 1}, {3, 44100, 2, 128, 3, 1}, {3, 44100, 1, 320},
    {3, 22050, 2, 64, 3},  {3, 16000, 1, 32, 1, 1},     {3, 8000, 1, 160},        {3, 11025, 1, 96, 1, 0, 0, 1},
};

TEST(MpegAudioEncoder, KeepsTheLevelOfATone) {
    for (const Settings& settings : kSettings) {
        SCOPED_TRACE(settings.Name());
        const Bytes stream = Encode(settings, Tones(settings.rate, std::vector(settings.channels, 1000.0)));
        const auto rate = static_cast<int>(qre::mpegaudio::ParseFrameHeader(stream).value().SampleRate());
        const Samples decoded = RefereeDecode(stream, settings.layer);
        EXPECT_NEAR(LevelOf(decoded, rate, settings.channels, settings.channels - 1, 1000), 0, 0.2);
    }
}

TEST(MpegAudioEncoder, WritesSoundStreamsFromSilenceToLoudBursts) {
    std::vector cases(std::begin(kSettings), std::end(kSettings));
    cases.insert(cases.end(), {{3, 22050, 1, 8}, {3, 24000, 2, 8, 3}, {3, 16000, 2, 8}, {2, 48000, 2, 64, 3}});
    for (const Settings& settings : cases) {
        SCOPED_TRACE(settings.Name());
        Samples pcm = Bursts(30000, 32767);
        pcm.resize(70000);
        const Bytes stream = Encode(settings, pcm);
        EXPECT_LE(MaxDifference(DecodeMpegAudio(stream), RefereeDecode(stream, settings.layer)), 1);
    }
}

// ISO/IEC 11172-3, 2.4.3.4.2 and 13818-3, 2.4.3.2: a frame's main data starts main_data_begin bytes before its own
// main data area, after the main data of the frames before it, and ends within that area.
void WalkTheReservoir(const Bytes& stream) {
    int64_t areaStart = 0;    // of this frame's main data area, in the bytes of all areas
    int64_t previousEnd = 0;  // of the last frame's main data
    for (size_t offset = 0, frame = 0; offset < stream.size(); ++frame) {
        SCOPED_TRACE(frame);
        const auto header = qre::mpegaudio::ParseFrameHeader(ByteSpan(stream).subspan(offset));
        ASSERT_TRUE(header && header->layer == 3 && offset + header->FrameBytes() <= stream.size());
        const bool mpeg1 = !header->LowSamplingRate();
        const int channels = static_cast<int>(header->Channels());
        const int granules = mpeg1 ? 2 : 1;
        const size_t sideBytes = mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
        const size_t sideStart = offset + qre::mpegaudio::kHeaderBytes + (header->hasCrc ? 2 : 0);
        const auto areaBytes = static_cast<int64_t>(header->FrameBytes() - (sideStart - offset) - sideBytes);
        qre::BitReader bits(ByteSpan(stream).subspan(sideStart, sideBytes));
        const auto mainDataBegin = static_cast<int64_t>(bits.Read(mpeg1 ? 9 : 8));
        bits.Skip(mpeg1 ? (channels == 1 ? 5 : 3) + 4 * channels : channels);
        int64_t mainBits = 0;
        for (int granule = 0; granule < granules * channels; ++granule) {
            mainBits += bits.Read(12);
            bits.Skip(mpeg1 ? 47 : 51);
        }
        ASSERT_FALSE(bits.Overrun());
        const int64_t start = areaStart - mainDataBegin;
        EXPECT_GE(start, previousEnd) << "main data overlaps the frame before";
        previousEnd = start + (mainBits + 7) / 8;
        EXPECT_LE(previousEnd, areaStart + areaBytes) << "main data runs past its frame";
        areaStart += areaBytes;
        offset += header->FrameBytes();
    }
}

TEST(MpegAudioEncoder, KeepsMainDataWithinTheReservoir) {
    std::vector<Settings> cases;
    for (const Settings& settings : kSettings) {
        if (settings.layer == 3) cases.push_back(settings);
    }
    cases.insert(cases.end(), {{3, 22050, 1, 8}, {3, 24000, 2, 8, 3}, {3, 8000, 1, 8, 1, 1}, {3, 48000, 2, 320}});
    for (const Settings& settings : cases) {
        SCOPED_TRACE(settings.Name());
        Samples pcm = Bursts(60000, 32767);
        pcm.resize(100000);
        WalkTheReservoir(Encode(settings, pcm));
    }
}

TEST(MpegAudioEncoder, RefusesWhatTheFormatCannotHold) {
    const std::pair<Settings, Status> cases[] = {
        {{0}, Status::InitFailed},
        {{3, 96000}, Status::InitFailed},
        {{3, 44100, 2, 100}, Status::InitFailed},
        {{1, 48000, 2, 32}, Status::InitFailed},
        {{2, 48000, 1, 224}, Status::InitFailed},
        {{3, 48000, 6}, Status::Unsupported},
        {{.layer = 2, .channels = 3, .mask = 0xB}, Status::InitFailed},
        {{.layer = 2, .channels = 1, .mask = 0x1}, Status::Ok},
    };
    for (const auto& [settings, status] : cases) {
        qre::MP3EncoderParams params = settings.Params();
        EXPECT_EQ(qre::MP3Encoder().Init(&params), status) << settings.Name();
    }
    EXPECT_TRUE(qre::MP3Encoder::CheckBitrate(22050, 3, 8000, 2));
    EXPECT_FALSE(qre::MP3Encoder::CheckBitrate(8000, 3, 8000, 2));
}

TEST(MpegAudioEncoder, StaysNearTheRefereesOnMusic) {
    SKIP_WITHOUT_CORPUS_FILES("sources/music_44k_stereo.flac");
    const std::string source = "-t 6 -i " + Quote(corpus::File("sources/music_44k_stereo.flac"));
    const Samples pcm = referee::DecodeAudio(referee::Fixture("music.wav", source));
    const auto snrOf = [&](const Samples& decoded) { return Snr(decoded, pcm, BestLag(decoded, pcm, 2, 2000)); };
    const double lame = snrOf(referee::DecodeAudio(referee::Fixture("music.mp3", source + " -b:a 128k")));
    const double twoLame =
        snrOf(referee::DecodeAudio(referee::Fixture("music.mp2", source + " -c:a libtwolame -b:a 192k")));
    const double layer3 = snrOf(RefereeDecode(Encode({3, 44100, 2, 128, 3}, pcm), 3));
    const double layer2 = snrOf(RefereeDecode(Encode({2, 44100, 2, 192}, pcm), 2));
    EXPECT_GT(layer3, lame - 2);
    EXPECT_GT(layer2, twoLame - 2);
}

TEST(MpegAudioMultichannel, BringsEveryChannelToItsSpeaker) {
    const std::vector<std::pair<uint32_t, std::vector<double>>> layouts = {
        {0x60F, {400, 1000, 1800, 60, 2600, 3200}},
        {0x107, {400, 1000, 1800, 2600}},
        {0x033, {400, 1000, 2600, 3200}},
        {0x10B, {400, 1000, 60, 2600}},
        {0x007, {400, 1000, 1800}},
    };
    for (const auto& [mask, tones] : layouts) {
        for (int dematrix = 0; dematrix < 4; ++dematrix) {
            const int channels = static_cast<int>(tones.size());
            const Settings settings = {2, 48000, channels, 384, 1, 0, 0, 0, mask, dematrix};
            SCOPED_TRACE(settings.Name());
            const Samples decoded = DecodeMpegAudio(Encode(settings, Tones(48000, tones)));
            for (int channel = 0; channel < channels; ++channel) {
                EXPECT_NEAR(LevelOf(decoded, 48000, channels, channel, tones[channel]), 0, 0.3) << channel;
                EXPECT_LT(LevelOf(decoded, 48000, channels, channel, tones[(channel + 1) % channels]), -30) << channel;
            }
        }
    }
}

TEST(MpegAudioMultichannel, GivesAStereoDecoderTheDownmix) {
    const Samples stereo = RefereeDecode(Encode({2, 44100, 5, 384}, Tones(44100, {400, 1000, 1800, 2600, 3200})), 2);
    EXPECT_NEAR(LevelOf(stereo, 44100, 2, 0, 400), -7.66, 0.2);
    EXPECT_NEAR(LevelOf(stereo, 44100, 2, 0, 1800), -10.67, 0.2);
    EXPECT_NEAR(LevelOf(stereo, 44100, 2, 1, 3200), -10.67, 0.2);
    EXPECT_LT(LevelOf(stereo, 44100, 2, 0, 3200), -50);
}

}  // namespace
}  // namespace test
