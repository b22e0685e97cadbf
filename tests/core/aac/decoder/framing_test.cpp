// The decoder object: transport forms, channel layouts, damage, and its bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>

#include "bitstream/crc.h"
#include "core/syntax/aac/audio_specific_config.h"
#include "decoding.h"
#include "stream_writer.h"
#include "support/compare.h"

namespace qre::aac {
namespace {

using test::Bytes;

// One frame of one channel in 16-bit samples.
constexpr size_t kMonoFrameBytes = 2 * kFrameLength;
// 44100 Hz.
constexpr int kIndex = 4;

// The generator starts from its default seed on each call, so a shorter list equals the start of a
// longer one. ADamagedFrameIsSilenceAndLeavesNoTrace relies on this for its first channel.
std::vector<TestChannel> NoisyChannels(int count) {
    std::mt19937 random;
    std::vector<TestChannel> channels;
    for (int i = 0; i < count; ++i) channels.push_back(TestChannel{}.WithNoise(random));
    return channels;
}

std::vector<Bytes> MonoBlocks(int count) {
    std::vector<Bytes> blocks;
    for (const TestChannel& channel : NoisyChannels(count)) {
        blocks.push_back(Block([&](BitWriter& bits) { WriteSingle(bits, channel); }));
    }
    return blocks;
}

// A block of a data stream element and a pair, and the bits of it that ISO/IEC 13818-7 protects.
struct ProtectedBlock {
    Bytes bytes;
    Bytes covered;
    // 21 + 192 + 128 = 341, which is no whole number of bytes, so the length of `covered` cannot
    // stand for it.
    uint64_t coveredBits = 0;

    ProtectedBlock(const TestChannel& left, const TestChannel& right) {
        // The end of the pair, taken before Block finishes the bytes. The second channel is
        // located backwards from here.
        uint64_t end = 0;
        bytes = Block([&](BitWriter& bits) {
            bits.Write(static_cast<uint32_t>(ElementType::DSE), 3);
            bits.Write(0x01A5, 21);  // Tag 0, no alignment, one byte.
            WritePair(bits, left, right);
            end = bits.Position();
        });
        // Written once on its own, only to learn how many bits the second channel takes.
        BitWriter rightSize;
        right.Write(rightSize, true);
        covered = Written([&](BitWriter& bits) {
            const auto cover = [&](uint64_t start, int count) {
                // An element shorter than its protected length counts as if zeros followed it, so
                // bits from `end` on are not read from the block.
                for (uint64_t i = start; i < start + count; ++i)
                    bits.Write(i < end ? bytes[i / 8] >> (7 - i % 8) : 0, 1);
            };
            // The data stream element without its 3-bit identifier; it fills bits 0 to 23.
            cover(3, 21);
            // The pair starts at bit 24, and its identifier is left out too.
            cover(27, 192);
            // The second channel of the pair has 128 protected bits of its own.
            cover(end - rightSize.Position(), 128);
            coveredBits = bits.Position();
        });
    }

    // `start` lets the sum go on from that of the header, or begin afresh at 0xFFFF.
    uint16_t Crc(uint16_t start) const { return CalcCrc16Bits(BitReader(covered), coveredBits, start); }
};

Bytes AdtsFrame(std::span<const ProtectedBlock> blocks, bool withCrc) {
    AdtsHeader header{
        {.protectionAbsent = !withCrc, .profile = 1, .samplingFrequencyIndex = kIndex, .channelConfiguration = 2},
        {.rawDataBlocks = static_cast<int>(blocks.size())}};
    // A single block shares one checksum with the header. Several blocks each carry their own
    // behind them.
    const bool blocksHaveCrc = withCrc && blocks.size() > 1;
    const Bytes body = Written([&](BitWriter& bits) {
        for (const ProtectedBlock& block : blocks) {
            bits.WriteBytes(block.bytes);
            if (blocksHaveCrc) bits.Write(block.Crc(0xFFFF), 16);
        }
        bits.Write(0, 24);  // Padding, which belongs to the frame.
    });
    // Known only once the body is written. It counts the header, the checksums and the padding, so
    // a decoder that goes by it lands behind the zeros.
    header.variable.frameLength = header.Size() + static_cast<int>(body.size());
    return Written([&](BitWriter& bits) {
        EncodeAdtsHeader(bits, header);
        // The checksum runs over the header bytes written so far and goes on through the protected
        // bits of the block, so the header must be complete, frame length included.
        if (withCrc && !blocksHaveCrc) bits.Write(blocks[0].Crc(Crc16(bits.Flush())), 16);
        while (bits.Position() < 8U * header.Size()) bits.Write(0, 8);
        bits.WriteBytes(body);
    });
}

TEST(AacFraming, AdtsFramesMayHoldSeveralBlocksAndCrcs) {
    std::vector<ProtectedBlock> blocks;
    std::vector<Bytes> plainBlocks;
    for (const TestChannel& channel : NoisyChannels(6)) {
        plainBlocks.push_back(blocks.emplace_back(channel, TestChannel{}).bytes);
    }
    const Pcm expected = RefereePcm(test::TempFile("plain.aac", AdtsStream(plainBlocks, kIndex, 2)));

    for (const bool withCrc : {false, true}) {
        for (const size_t count : {1, 3}) {
            Bytes stream;
            for (size_t first = 0; first < blocks.size(); first += count) {
                std::ranges::copy(AdtsFrame(std::span(blocks).subspan(first, count), withCrc),
                                  std::back_inserter(stream));
                // The junk starts with twelve one bits, as an ADTS header does, so the search for
                // the next frame has to look further than the sync word.
                stream.insert(stream.end(), {0xFF, 0xFF, 'j', 'u', 'n', 'k'});
            }
            // Chunks of 11 bytes split headers, frames and junk between calls.
            const Decoded decoded = DecodeStream(stream, 11);
            EXPECT_EQ(decoded.failure, Status::Ok) << withCrc << count;
            EXPECT_LE(test::MaxDifference(decoded.Samples(), expected), 1) << withCrc << count;

            if (!withCrc || count > 1) continue;
            // Two checksum bytes and the two bytes that hold identifier, tag and count come before
            // it. The byte carries no audio, so nothing but the checksum can show the damage.
            stream[kAdtsHeaderSize + 4] ^= 1;  // The byte of the data stream element.
            const Decoded damaged = DecodeStream(stream);
            EXPECT_EQ(damaged.damagedFrames, 1);
            // The last four of the six stereo frames. The first is lost and the second overlaps
            // with it, so equality can be asked for only from the third on.
            EXPECT_EQ(test::MaxDifference(std::span(damaged.bytes).last(8 * kMonoFrameBytes),
                                          std::span(decoded.bytes).last(8 * kMonoFrameBytes)),
                      0);
        }
    }
}

TEST(AacFraming, ProgramConfigurationPlacesElementsWhateverTheirOrder) {
    const std::vector<TestChannel> channels = NoisyChannels(8);
    const ProgramConfig program{.profile = 1,
                                .samplingFrequencyIndex = kIndex,
                                .front = {{true, 2}, {false, 5}},
                                .side = {{true, 0}},
                                .back = {{true, 1}},
                                .lfeTags = {3}};
    // The elements come in another order than in the program. The index into `channels` is the
    // place in the output: front pair, centre, LFE, back pair, side pair.
    const Bytes block = Block([&](BitWriter& bits) {
        WritePair(bits, channels[6], channels[7], 0, 0);
        WriteSingle(bits, channels[3], 3, ElementType::LFE);
        // It must not disturb the other channels or add a ninth.
        WriteSingle(bits, TestChannel{}, 9);  // No part of the program.
        WritePair(bits, channels[4], channels[5], 0, 1);
        WriteSingle(bits, channels[2], 5);
        WritePair(bits, channels[0], channels[1], 0, 2);
    });
    const Bytes config = Written([&](BitWriter& bits) {
        ASSERT_TRUE(EncodeAudioSpecificConfig(
            bits, {.audioObjectType = ObjectType::LC, .samplingFrequencyIndex = kIndex, .ga = {.program = program}}));
    });

    const Decoded decoded = DecodeTrack({config, {block}});
    ASSERT_EQ(decoded.info.outputInfo.channels, 8);
    EXPECT_EQ(decoded.info.outputInfo.channelMask, 0x63FU);
    for (int i = 0; i < 8; ++i) {
        // Each channel coded alone as mono is the measure, so a swapped or mixed channel would
        // show.
        const Bytes alone = Block([&](BitWriter& bits) { WriteSingle(bits, channels[i]); });
        EXPECT_EQ(ChannelOf(decoded.Samples(), i, 8),
                  DecodeTrack({Config(ObjectType::LC, kIndex, 1), {alone}}).Samples())
            << i;
    }
}

TEST(AacFraming, ADamagedFrameIsSilenceAndLeavesNoTrace) {
    const TestChannel noisy = NoisyChannels(1)[0];
    const auto with = [&](auto change) {
        TestChannel changed = noisy;
        change(changed);
        return Block([&](BitWriter& bits) { WriteSingle(bits, changed); });
    };
    // Puts the fault behind a good element, so that it is met when a channel has already been
    // read.
    const auto after = [&](const Writing& more) {
        return Block([&](BitWriter& bits) {
            WriteSingle(bits, noisy);
            more(bits);
        });
    };
    const std::vector<Bytes> sound = MonoBlocks(2);
    const std::pair<const char*, Bytes> cases[] = {
        {"cut short", Bytes(sound[0].begin(), sound[0].end() - 5)},
        {"no channel", Block([](BitWriter&) {})},
        {"too many bands", Written([](BitWriter& bits) { bits.Write(0x3F << 7, 32); })},
        {"escape beyond 8191", with([](TestChannel& channel) { channel.lines[0] = 8192; })},
        {"gain control in LC",
         with([](TestChannel& channel) { channel.gainControl = [](BitWriter& bits) { bits.Write(0, 2); }; })},
        {"reserved stereo mask", after([&](BitWriter& bits) { WritePair(bits, noisy, noisy, 3); })},
        {"eleven channels", after([&](BitWriter& bits) {
             // Five pairs and the single channel before them make eleven.
             for (int tag = 0; tag < 5; ++tag) WritePair(bits, noisy, noisy, 0, tag);
         })},
        {"five exclusion groups", after([](BitWriter& bits) {
             WriteFill(bits, [](BitWriter& drc) { drc.WriteLong(0xB7FFFFFFFFF00000, 64); });
         })},
    };

    const Bytes config = Config(ObjectType::LC, kIndex, 1);
    Bytes expected = DecodeTrack({config, sound}).bytes;
    // The sound frames are decoded as neighbours, then a frame of zeros goes between them. The
    // second one must therefore still overlap with the first, as if the damaged frame had never
    // come.
    expected.insert(expected.begin() + kMonoFrameBytes, kMonoFrameBytes, 0);
    for (const auto& [name, damaged] : cases) {
        const Decoded decoded = DecodeTrack({config, {sound[0], damaged, sound[1]}});
        EXPECT_EQ(decoded.failure, Status::InvalidStream) << name;
        EXPECT_TRUE(test::SameBytes(decoded.bytes, expected)) << name;
    }
}

TEST(AacFraming, RefusesConfigurationsThatItWouldDecodeWrongly) {
    const Bytes frames960 = {0x12, 0x14};
    // Sampling index 13 is reserved, and the lone byte ends inside the sampling index.
    for (const Bytes& config :
         {frames960, Config(ObjectType::Scalable, kIndex, 1), Config(ObjectType::TwinVQ, kIndex, 1),
          Config(ObjectType::LC, 13, 1), Config(ObjectType::BSAC, kIndex, 8), Bytes{0x12}}) {
        // The track has no units, so the failure can come only from Init.
        EXPECT_EQ(DecodeTrack({config}).failure, Status::InitFailed) << testing::PrintToString(config);
    }
    AACDecoderParams params;
    params.inputInfo.streamType = AudioStreamType::AacMp4;
    // An MP4 stream type without initial data leaves Init nothing to configure itself from.
    EXPECT_EQ(AACDecoder().Init(&params), Status::InvalidParameter);
    EXPECT_EQ(DecodeStream(Bytes(100, 'x')).failure, Status::Unsupported);
}

TEST(AacFraming, KeepsTimeAndHoldsAFrameBackUntilThereIsRoom) {
    const Bytes stream = AdtsStream(MonoBlocks(2), kIndex, 1);
    const Bytes expected = DecodeStream(stream).bytes;
    constexpr double kFrameTime = 1024.0 / 44100;
    AACDecoderParams params;
    AACDecoder decoder;
    ASSERT_EQ(decoder.Init(&params), Status::Ok);
    // The status says that no frame is known yet, but the suggested sizes are filled in already.
    EXPECT_EQ(decoder.GetInfo(&params), Status::NoInfoYet);
    EXPECT_EQ(params.suggestedInputSize, 8191U);  // The longest ADTS frame.
    EXPECT_EQ(params.suggestedOutputSize, 40960U);

    // The second pass must repeat the first exactly, times included, which shows that Reset clears
    // both the overlap and the clock.
    for (int pass = 0; pass < 2; ++pass) {
        MediaData in{test::ByteSpan(stream)};
        // One byte short of a frame.
        MediaData tooSmall(kMonoFrameBytes - 1);
        AudioData out(kMonoFrameBytes);
        for (int frame = 0; frame < 2; ++frame) {
            // The refused frame must not be lost: the next call, with room enough, has to return
            // this very frame.
            EXPECT_EQ(decoder.GetFrame(&in, &tooSmall), Status::NoBufferSpace);
            ASSERT_EQ(decoder.GetFrame(&in, &out), Status::Ok);
            EXPECT_TRUE(
                test::SameBytes(out.Data(), std::span(expected).subspan(frame * kMonoFrameBytes, kMonoFrameBytes)));
            EXPECT_DOUBLE_EQ(out.GetStartTime(), frame * kFrameTime);
        }
        EXPECT_EQ(decoder.GetFrame(&in, &out), Status::NotEnoughData);
        EXPECT_EQ(out.info.channelMask, 4U);
        float seconds = 0;
        EXPECT_EQ(decoder.GetDuration(&seconds), Status::Ok);
        // Two frames of 1024 samples at 44100 Hz, about 0.046 s.
        EXPECT_FLOAT_EQ(seconds, 2 * kFrameTime);
        EXPECT_EQ(decoder.Reset(), Status::Ok);
    }
}

}  // namespace
}  // namespace qre::aac
