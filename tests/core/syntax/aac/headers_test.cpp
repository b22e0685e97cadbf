// ADTS headers and AudioSpecificConfigs against ffprobe, and the forms that ffmpeg does not write.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/syntax/aac/adts.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "core/syntax/aac/speaker_layout.h"
#include "support/referee.h"

namespace qre::aac {
namespace {

using test::Bytes;
namespace referee = test::referee;

Bytes Pack(std::initializer_list<std::pair<uint32_t, int>> fields) {
    Bytes bytes(128);
    BitWriter bits(bytes);
    for (const auto& [value, width] : fields) bits.Write(value, width);
    bytes.resize(bits.Flush().size());
    return bytes;
}

std::optional<AudioSpecificConfig> Parse(const Bytes& bytes) {
    BitReader bits(bytes);
    AudioSpecificConfig config;
    if (!DecodeAudioSpecificConfig(bits, config)) return std::nullopt;
    return config;
}

struct StreamCase {
    int rate;
    std::string layout;
    std::string profile;
    ObjectType type;
    uint32_t mask;
};

const StreamCase kStreams[] = {
    {44100, "stereo", "aac_low", ObjectType::LC, 0x3}, {8000, "mono", "aac_main", ObjectType::Main, 0x4},
    {96000, "5.1", "aac_ltp", ObjectType::LTP, 0x3F},  {48000, "7.1", "aac_low", ObjectType::LC, 0x63F},
    {32000, "quad", "aac_low", ObjectType::LC, 0x33},
};

test::Path Encode(const StreamCase& stream, const std::string& name) {
    return referee::Fixture(name, "-f lavfi -i anullsrc=r=" + std::to_string(stream.rate) + ":cl=" + stream.layout +
                                      " -t 0.2 -c:a aac -strict -2 -profile:a " + stream.profile);
}

TEST(AacHeaders, AdtsMatchesFfprobeAndIsWrittenBackUnchanged) {
    for (const StreamCase& stream : kStreams) {
        const test::Path file = Encode(stream, "headers.aac");
        const Bytes bytes = test::ReadFile(file);
        const referee::Record probed = referee::Probe(file).at(0);
        const AdtsHeader header = ParseAdtsHeader(bytes).value();
        EXPECT_EQ(AdtsProfileToObjectType(header.fixed), stream.type);
        EXPECT_EQ(SamplingFrequency(header.fixed.samplingFrequencyIndex), std::stoi(probed.at("sample_rate")));
        EXPECT_EQ(ChannelCountOfConfiguration(header.fixed.channelConfiguration),
                  stream.layout == "quad" ? 0 : std::stoi(probed.at("channels")));
        EXPECT_EQ(header.variable.frameLength, std::stoi(referee::Probe(file, "-show_packets").at(0).at("size")));

        Bytes written(kAdtsHeaderSize);
        BitWriter bits(written);
        EncodeAdtsHeader(bits, header);
        EXPECT_TRUE(std::ranges::equal(bits.Flush(), std::span(bytes).first(kAdtsHeaderSize)));
        EXPECT_FALSE(ParseAdtsHeader(std::span(bytes).first(kAdtsHeaderSize - 1)));

        // Only a layout that no channel configuration names comes as a program configuration.
        const std::optional<ProgramConfig> program = ReadLeadingProgramConfig(bytes);
        ASSERT_EQ(program.has_value(), header.fixed.channelConfiguration == 0) << stream.layout;
        if (!program) continue;
        EXPECT_EQ(program->ChannelCount(), std::stoi(probed.at("channels")));
        EXPECT_EQ(SpeakerMask(BuildLayoutFromPce(*program)), stream.mask);
        EXPECT_FALSE(ReadLeadingProgramConfig(std::span(bytes).first(kAdtsHeaderSize + 2)));
    }
}

TEST(AacHeaders, AudioSpecificConfigMatchesFfprobeAndIsWrittenBackUnchanged) {
    for (const StreamCase& stream : kStreams) {
        // In FLV the configuration is the first audio tag, after its two-byte header.
        const test::Path file = Encode(stream, "headers.flv");
        const Bytes flv = test::ReadFile(file);
        const referee::Record probed = referee::Probe(file).at(0);
        const auto start = std::ranges::search(flv, Bytes{0, 0, 0, 0xAF, 0}).end();
        const Bytes bytes(start, start + std::stoi(probed.at("extradata_size")));

        const AudioSpecificConfig config = Parse(bytes).value();
        EXPECT_EQ(config.audioObjectType, stream.type);
        EXPECT_EQ(config.CoreSampleRate(), std::stoi(probed.at("sample_rate")));
        EXPECT_EQ(GetChannelCountFromConfig(config), std::stoi(probed.at("channels")));
        EXPECT_EQ(GetChannelMaskFromConfig(config), stream.mask);
        EXPECT_EQ(config.sbrPresent, false);

        // All but the three bytes that deny SBR.
        Bytes written(bytes.size() - 3);
        BitWriter bits(written);
        ASSERT_TRUE(EncodeAudioSpecificConfig(bits, config));
        EXPECT_TRUE(std::ranges::equal(written, std::span(bytes).first(written.size())));
        BitWriter tooSmall({written.data(), written.size() - 1});
        EXPECT_FALSE(EncodeAudioSpecificConfig(tooSmall, config));
    }
}

TEST(AacHeaders, ReadsBothWaysOfAnnouncingSbrAndPs) {
    const Bytes before = Pack({{29, 5}, {6, 4}, {1, 4}, {3, 4}, {2, 5}, {0, 3}});
    const Bytes after =
        Pack({{2, 5}, {6, 4}, {1, 4}, {0, 3}, {0x2B7, 11}, {5, 5}, {1, 1}, {3, 4}, {0x548, 11}, {1, 1}});
    for (const Bytes& bytes : {before, after}) {
        const AudioSpecificConfig config = Parse(bytes).value();
        EXPECT_EQ(config.audioObjectType, ObjectType::LC);
        EXPECT_EQ(config.CoreSampleRate(), 24000);
        EXPECT_EQ(config.ExtensionSampleRate(), 48000);
        EXPECT_EQ(config.sbrPresent, true);
        EXPECT_EQ(config.psPresent, true);
    }
}

TEST(AacHeaders, ReadsAlsWithAnExplicitFrequencyAndRefusesEveryTruncation) {
    const Bytes bytes = Pack({{31, 5},
                              {4, 6},
                              {15, 4},
                              {50000, 24},
                              {0, 4},
                              {0, 5},
                              {kAlsIdentifier, 32},
                              {50000, 32},
                              {5000, 32},
                              {1, 16},
                              {0x24, 8},
                              {2047, 16},
                              {0, 8},
                              {20, 16},
                              {0, 16},
                              {2, 32},
                              {UINT32_MAX, 32},
                              {0xABCD, 16}});
    const AudioSpecificConfig config = Parse(bytes).value();
    EXPECT_EQ(config.CoreSampleRate(), 50000);
    EXPECT_EQ(config.als.channels, 2);
    EXPECT_EQ(config.als.resolution, 16);
    EXPECT_EQ(config.als.maxOrder, 20);
    EXPECT_EQ(config.als.FrameCount(), 3U);
    EXPECT_EQ(config.als.LastFrameLength(), 904);
    EXPECT_EQ(config.als.header, (Bytes{0xAB, 0xCD}));
    for (size_t size = 0; size < bytes.size(); ++size) EXPECT_FALSE(Parse(Bytes(bytes.begin(), bytes.begin() + size)));
}

TEST(AacHeaders, RefusesWhatItCannotCarry) {
    EXPECT_FALSE(Parse(Pack({{8, 5}, {4, 4}, {1, 4}, {0, 3}})));  // CELP
    BitWriter counter;
    EXPECT_FALSE(EncodeAudioSpecificConfig(counter, {.audioObjectType = ObjectType::LC}));  // no program
}

}  // namespace
}  // namespace qre::aac
