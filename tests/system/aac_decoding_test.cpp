// AAC and ALS to PCM through the C interface, against ffmpeg.
#include <gmock/gmock.h>

#include <numeric>

#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

Path Encoded(const std::string& name, int channels) {
    return referee::Fixture(name, referee::AudioSource(48000, channels) + " -c:a aac -aac_pns 0");
}

TEST(AacDecoding, FilesMatchTheRefereeInSpeakerOrder) {
    for (const int channels : {1, 2, 6}) {
        const Path mp4 = Encoded("clip.m4a", channels);
        // Both skip the priming that the edit list skips.
        EXPECT_LE(MaxDifference(DecodeAudio(mp4), referee::DecodeAudio(mp4)), 1) << channels;
    }
    for (const Path& file : {Encoded("clip.ts", 2), Encoded("clip.aac", 2), Encoded("clip.aac", 6)}) {
        EXPECT_LE(MaxDifference(DecodeAudio(file), referee::DecodeAudio(file)), 1) << file;
    }
}

TEST(AacDecoding, PushedAdtsGivesTheSamePcmInAnyPieces) {
    const Path file = Encoded("clip.aac", 2);
    for (const size_t size : {13, 20000}) {
        const Pin adts = Audio(KST_STREAM_TYPE_AAC).SubType(KST_STREAM_SUBTYPE_AAC_ADTS).SampleRate(48000).Channels(2);
        Job job(Socket::Bare().Add(adts), Socket::Bare().Add(Pcm(48000, 2)));
        ASSERT_TRUE(job.Open());
        const auto pcm = AsSamples<int16_t>(Join(job.Push(Cut(ReadFile(file), size))));
        EXPECT_LE(MaxDifference(pcm, referee::DecodeAudio(file)), 1) << size;
    }
}

// Bursts of noise in silence, at which ffmpeg's encoder overshoots the 6144 bits a channel that the decoder buffer of
// ISO/IEC 14496-3 allows an encoder.
Path Bursts(int sampleRate) {
    return referee::Fixture(
        "bursts.aac", "-f lavfi -i 'aevalsrc=if(lt(mod(t\\,0.5)\\,0.05)\\,random(0)*1.8-0.9\\,0):d=4' -ac 1 -ar " +
                          std::to_string(sampleRate) + " -c:a aac -aac_pns 0");
}

// The lengths that the frames' headers state.
std::vector<size_t> AdtsFrameLengths(ByteSpan stream) {
    std::vector<size_t> lengths;
    for (size_t at = 0; at + 6 < stream.size() && stream[at] == 0xFF;) {
        const size_t length = (stream[at + 3] & 3) << 11 | stream[at + 4] << 3 | stream[at + 5] >> 5;
        if (length == 0) break;
        lengths.push_back(length);
        at += length;
    }
    return lengths;
}

// The stream with fill elements (ISO/IEC 14496-3 fill_element) put ahead of the elements of one frame, which grows by
// 6908 bytes: more than the 7680 bytes that ten channels of 6144 bits would take, with a channel of some 800 bytes.
Bytes WithFramePadded(const Bytes& stream, size_t index) {
    Bytes fill;
    size_t bitCount = 0;
    const auto put = [&](uint32_t value, int width) {
        for (int bit = width - 1; bit >= 0; --bit, ++bitCount) {
            if (bitCount % 8 == 0) fill.push_back(0);
            fill.back() |= (value >> bit & 1) << (7 - bitCount % 8);
        }
    };
    // 32 elements of 15 bits and 214 bytes of EXT_FILL make whole bytes.
    constexpr int kPayloadBytes = 214;
    for (int element = 0; element < 32; ++element) {
        put(6, 3);                   // ID_FIL
        put(15, 4);                  // count
        put(kPayloadBytes - 14, 8);  // esc_count
        for (int i = 0; i < kPayloadBytes; ++i) put(0, 8);
    }

    const std::vector<size_t> lengths = AdtsFrameLengths(stream);
    const size_t start = std::accumulate(lengths.begin(), lengths.begin() + index, size_t{0});
    Bytes padded(stream.begin(), stream.begin() + start + 7);
    padded.insert(padded.end(), fill.begin(), fill.end());
    padded.insert(padded.end(), stream.begin() + start + 7, stream.end());
    const size_t length = lengths[index] + fill.size();
    padded[start + 3] = (padded[start + 3] & 0xFC) | length >> 11;
    padded[start + 4] = length >> 3 & 0xFF;
    padded[start + 5] = (padded[start + 5] & 0x1F) | (length & 7) << 5;
    return padded;
}

// An MPEG-2 program stream of one ADTS stream (ISO/IEC 13818-1, 2.5), which a stream map announces as such: neither
// ffmpeg nor our multiplexer puts AAC in a program stream.
Bytes ProgramStream(const Bytes& adts) {
    constexpr uint8_t kPack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};  // SCR 0, 2.5 Mbit/s
    constexpr uint8_t kMap[] = {0, 0, 1, 0xBC, 0, 14, 0xE0, 0xFF, 0, 0, 0, 4, 0x0F, 0xC0, 0, 0, 1, 2, 3, 4};
    constexpr uint8_t kFirstHeader[] = {0x80, 0x80, 5, 0x21, 0, 0x01, 0x46, 0x51};  // PTS 0.1 s
    constexpr uint8_t kHeader[] = {0x80, 0, 0};
    Bytes stream(std::begin(kMap), std::end(kMap));
    stream.insert(stream.begin(), std::begin(kPack), std::end(kPack));
    for (size_t at = 0; at < adts.size(); at += 2000) {
        const ByteSpan header = at == 0 ? ByteSpan(kFirstHeader) : ByteSpan(kHeader);
        const ByteSpan payload = ByteSpan(adts).subspan(at, std::min<size_t>(2000, adts.size() - at));
        const size_t length = header.size() + payload.size();
        stream.insert(stream.end(), std::begin(kPack), std::end(kPack));
        stream.insert(stream.end(), {0, 0, 1, 0xC0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        stream.insert(stream.end(), header.begin(), header.end());
        stream.insert(stream.end(), payload.begin(), payload.end());
    }
    stream.insert(stream.end(), {0, 0, 1, 0xB9});
    return stream;
}

TEST(AacDecoding, FramesAboveTheDecoderBufferPlayToTheEndAlsoInSystemsStreams) {
    for (const int rate : {8000, 11025}) {
        const Path adts = Bursts(rate);
        const Bytes stream = ReadFile(adts);
        const std::vector<size_t> lengths = AdtsFrameLengths(stream);
        const size_t longest = std::ranges::max_element(lengths) - lengths.begin();
        ASSERT_GT(lengths[longest], 7U + 6144 / 8) << rate;
        const Bytes padded = WithFramePadded(stream, longest);
        ASSERT_THAT(std::ranges::max(AdtsFrameLengths(padded)), testing::AllOf(testing::Gt(7700), testing::Lt(8192)));

        // In the systems streams the first frame has to be taken as the description's.
        const Path ts = referee::Fixture("bursts.ts", "-i " + Quote(adts) + " -c copy");
        const Path ps = TempFile("bursts.mpg", ProgramStream(WithFramePadded(stream, 0)));
        const auto theirs = referee::DecodeAudio(adts);
        for (const Path& file : {adts, TempFile("padded.aac", padded), ts, ps}) {
            const auto ours = DecodeAudio(file);
            EXPECT_EQ(ours.size(), theirs.size()) << file;
            EXPECT_LE(MaxDifference(ours, theirs), 1) << file;
        }
    }
}

// ffmpeg gives layouts that no channel configuration names a program configuration in the first frame, and channel
// configuration 0 in every header.
TEST(AacDecoding, AdtsWithAProgramConfigurationHasItsChannels) {
    constexpr std::pair<const char*, int> kLayouts[] = {{"quad", 4}, {"5.1(side)", 6}, {"6.1", 7}};
    for (const auto& [layout, channels] : kLayouts) {
        const Path adts =
            referee::Fixture("program.aac", referee::AudioSource(48000, channels) +
                                                "-af 'channelmap=channel_layout=" + layout + "' -c:a aac -aac_pns 0");
        const Bytes stream = ReadFile(adts);
        ASSERT_EQ((stream[2] & 1) << 2 | stream[3] >> 6, 0) << layout;
        const Path ts = referee::Fixture("program.ts", "-i " + Quote(adts) + " -c copy");
        const Path ps = TempFile(std::to_string(channels) + ".mpg", ProgramStream(stream));
        const auto theirs = referee::DecodeAudio(adts);
        for (const Path& file : {adts, ts, ps}) {
            EXPECT_EQ(AudioStreamInfo_channels(Probe(file).PinAt(0).Info()), channels) << layout << file;
            const Path wav =
                Convert(Socket::File(file),
                        Socket::NewFile(file.filename().string() + ".wav").Add(Audio(KST_STREAM_TYPE_LPCM).Bits(16)));
            EXPECT_EQ(referee::Probe(wav).at(0).at("channels"), std::to_string(channels)) << layout << file;
            const auto ours = referee::DecodeAudio(wav);
            EXPECT_EQ(ours.size(), theirs.size()) << layout << file;
            EXPECT_LE(MaxDifference(ours, theirs), 1) << layout << file;
        }
    }
}

TEST(AacDecoding, HighEfficiencyAndLosslessStreamsPlayAndLowDelayIsRefused) {
    SKIP_WITHOUT_CORPUS_FILES("aac/al_sbr_cm_48_2.mp4", "aac/tones_afconvert_44100_mono_aac_he.aac",
                              "aac/als_05_2ch48k16b.mp4", "aac/er_eld1001np_44_ep0.mp4");
    const Path highEfficiency = corpus::File("aac/al_sbr_cm_48_2.mp4");
    const Path wav = Convert(Socket::File(highEfficiency), Socket::NewFile("out.wav").Add(Pcm(48000, 2)));
    EXPECT_GE(Snr(referee::DecodeAudio(wav), referee::DecodeAudio(highEfficiency)), 70);

    // In ADTS nothing announces SBR, so the decoder stays at the core's rate and the transcoder has to resample.
    const Path implicit = corpus::File("aac/tones_afconvert_44100_mono_aac_he.aac");
    const Path resampled = Convert(Socket::File(implicit), Socket::NewFile("implicit.wav").Add(Pcm(44100, 2)));
    const auto ours = referee::DecodeAudio(resampled);
    const auto theirs = referee::DecodeAudio(implicit);
    EXPECT_NEAR(ours.size(), theirs.size(), 200);
    EXPECT_GE(Snr(ours, theirs, BestLag(ours, theirs, 2, 100)), 15);

    const corpus::Entry lossless = corpus::Find("aac/als_05_2ch48k16b.mp4");
    EXPECT_EQ(Md5(AsBytes(DecodeAudio(lossless.path))), lossless.md5);

    EXPECT_EQ(ErrorOf(Socket::File(corpus::File("aac/er_eld1001np_44_ep0.mp4")),
                      Socket::NewFile("eld.wav").Add(Pcm(44100, 1)))
                  .facility,
              KST_FACILITY_CODEC);
}

TEST(AacDecoding, LosslessSamplesOfManyFramesKeepAllTheirSoundWhenCodedAgain) {
    // Each of these files holds one sample, an access unit of ALS frames that the decoder gives in many pieces.
    for (const char* name : {"aac/als_02_2ch48k16b.mp4", "aac/als_04_2ch48k16b.mp4", "aac/als_05_2ch48k16b.mp4"}) {
        SKIP_WITHOUT_CORPUS_FILES(name);
        const Path source = corpus::File(name);
        const std::vector<int16_t> theirs = referee::DecodeAudio(source, "-ac 2 -ar 48000");
        for (const auto& [preset, file] : {std::pair{"mp4.aac.good.quality", "als.m4a"}, {"mp2.dvd", "als.mp2"}}) {
            SCOPED_TRACE(std::string(name) + " into " + preset);
            const std::vector<int16_t> ours =
                referee::DecodeAudio(Convert(Socket::File(source), Socket::Preset(preset, file)), "-ac 2 -ar 48000");
            // Within a frame and the encoder's delay (AAC: 2048 samples at 44.1 kHz; MPEG audio: 1152 and 529).
            EXPECT_NEAR(static_cast<double>(ours.size()) / 2, static_cast<double>(theirs.size()) / 2, 3500);
            // The last second sounds as the source's does.
            const auto lastSecond = [](const std::vector<int16_t>& pcm) {
                return BandLevel(std::span(pcm).last(std::min<size_t>(pcm.size(), 2 * 48000)), 2, 0, 0.001, 0.4);
            };
            EXPECT_NEAR(lastSecond(ours), lastSecond(theirs), 3);
        }
    }
}

}  // namespace
}  // namespace test
