/*
 * Turns plain numbers into AAC syntax, field by field, without an encoder. `Written` lends a
 * callback a bit writer and returns the bytes it filled; blocks, fill payloads, ADTS streams and
 * decoder configurations are made this way. The element writers rely on `TestChannel::Write`,
 * which codes windows, sections, scale factors and lines from the same members, so these must
 * agree with one another. Callbacks append straight to the stream and so have to write fields in
 * the order of the syntax.
 */
#include "stream_writer.h"

#include <algorithm>
#include <bit>

#include "core/syntax/aac/band_tables.h"
#include "core/syntax/aac/codebooks.h"

namespace qre::aac {
namespace {

void WriteLinePair(BitWriter& bits, std::span<const int> pair) {
    // Larger values share the top digit, and their size follows as an escape.
    const auto digit = [](int value) { return std::min(std::abs(value), kEscapeMagnitude); };
    Put(bits, SpectrumCodebookOf(kEscapeCodebook).words[digit(pair[0]) * (kEscapeMagnitude + 1) + digit(pair[1])]);
    for (const int value : pair) {
        if (value != 0) bits.WriteFlag(value < 0);
    }
    for (const int value : pair) {
        if (digit(value) < kEscapeMagnitude) continue;
        // An escape gives the bit width in unary and leaves out the leading one: 40 has width 5
        // and is sent as 10 and then 01000.
        const int width = std::bit_width(static_cast<unsigned>(std::abs(value))) - 1;
        bits.Write(~1U, width - 3);
        bits.Write(std::abs(value), width);
    }
}

}  // namespace

test::Bytes Written(const Writing& write) {
    test::Bytes bytes(1 << 16);
    BitWriter bits(bytes);
    write(bits);
    bytes.resize(bits.Flush().size());
    return bytes;
}

void Put(BitWriter& bits, CodeWord word) {
    bits.Write(word.bits, word.length);
}

int Draw(std::mt19937& random, int min, int max) {
    // A plain remainder, since the C++ standard fixes the output of mt19937 but not that of its
    // distributions.
    return min + static_cast<int>(random() % (max - min + 1));
}

std::span<const uint16_t> TestChannel::Offsets() const {
    const BandTables& tables = BandTablesOfRate(frequencyIndex);
    return (sequence == WindowSequence::EightShort ? tables.shortWindow : tables.longWindow).offsets;
}

TestChannel TestChannel::WithNoise(std::mt19937& random, int largest) const {
    TestChannel noisy = *this;
    for (int& line : noisy.lines) line = Draw(random, -largest, largest);
    return noisy;
}

void TestChannel::WriteWindows(BitWriter& bits) const {
    const bool isShort = sequence == WindowSequence::EightShort;
    bits.Write(static_cast<uint32_t>(sequence) << 1, 4);
    bits.Write(bands, isShort ? 4 : 6);
    // A group starts with 0 and goes on with ones, except that the first start is implied: groups
    // of 3 and 5 windows give 1101111. Together they must hold eight windows.
    for (size_t group = 0; isShort && group < groups.size(); ++group) {
        bits.Write(0, group > 0 ? 1 : 0);
        bits.Write(~0U, groups[group] - 1);
    }
}

void TestChannel::Write(BitWriter& bits, bool commonWindow) const {
    const bool isShort = sequence == WindowSequence::EightShort;
    bits.Write(gain, 8);
    if (!commonWindow) {
        WriteWindows(bits);
        bits.Write(0, isShort ? 0 : 1);
    }
    const int lengthBits = isShort ? 3 : 5;
    const int escape = (1 << lengthBits) - 1;
    for (size_t group = 0; bands > 0 && group < groups.size(); ++group) {
        bits.Write(kEscapeCodebook, 4);
        // The loop runs once more at 0 because a full field means that more follows: 14 short
        // bands are sent as 7, 7, 0, and 49 long ones as 31, 18.
        for (int left = bands; left >= 0; left -= escape) bits.Write(std::min(left, escape), lengthBits);
    }
    // Differences run on from one group to the next, and the first is 0, since band 0 sits at
    // `gain`.
    for (int i = 0, previous = gain; i < bands * std::ssize(groups); previous = ScaleFactor(i++ % bands)) {
        Put(bits, ScaleFactorCodebook()[kMaxScaleFactorDifference + ScaleFactor(i % bands) - previous]);
    }
    bits.Write(gainControl ? 1 : 0, 3);
    if (gainControl) gainControl(bits);

    int firstWindow = 0;
    for (const int length : groups) {
        for (int band = 0; band < bands; ++band) {
            // Within a group the stream goes band by band and then window by window, while `lines`
            // holds whole windows.
            for (int window = firstWindow; window < firstWindow + length; ++window) {
                for (int k = Offsets()[band]; k < Offsets()[band + 1]; k += 2) {
                    WriteLinePair(bits, std::span(lines).subspan(window * kShortWindowLength + k, 2));
                }
            }
        }
        firstWindow += length;
    }
}

void WriteSingle(BitWriter& bits, const TestChannel& channel, int tag, ElementType type) {
    bits.Write(static_cast<uint32_t>(type), 3);
    bits.Write(tag, 4);
    channel.Write(bits);
}

void WritePair(BitWriter& bits, const TestChannel& left, const TestChannel& right, int stereoMask, int tag) {
    bits.Write(static_cast<uint32_t>(ElementType::CPE), 3);
    bits.Write(tag, 4);
    bits.WriteFlag(true);
    // The right channel writes no windows of its own, so it must have the left one's sequence,
    // groups and bands.
    left.WriteWindows(bits);
    bits.Write(0, left.sequence == WindowSequence::EightShort ? 0 : 1);
    bits.Write(stereoMask, 2);
    for (int i = 0; stereoMask == 1 && i < left.bands * std::ssize(left.groups); ++i) bits.Write(i % left.bands, 1);
    left.Write(bits, true);
    right.Write(bits, true);
}

void WriteFill(BitWriter& bits, const Writing& payload) {
    const test::Bytes bytes = Written(payload);
    const auto count = static_cast<uint32_t>(bytes.size());
    bits.Write(static_cast<uint32_t>(ElementType::FIL), 3);
    bits.Write(std::min(count, 15U), 4);
    // The escape counts from 14: 20 bytes are sent as 15 and 6.
    if (count >= 15) bits.Write(count - 14, 8);
    bits.WriteBytes(bytes);
}

test::Bytes Block(const Writing& elements) {
    return Written([&](BitWriter& bits) {
        elements(bits);
        bits.Write(static_cast<uint32_t>(ElementType::END), 3);
    });
}

test::Bytes AdtsStream(const std::vector<test::Bytes>& blocks, int frequencyIndex, int channelConfiguration) {
    return Written([&](BitWriter& bits) {
        for (const test::Bytes& block : blocks) {
            EncodeAdtsHeader(
                bits,
                {{.profile = 1, .samplingFrequencyIndex = frequencyIndex, .channelConfiguration = channelConfiguration},
                 {.frameLength = kAdtsHeaderSize + static_cast<int>(block.size())}});
            bits.WriteBytes(block);
        }
    });
}

test::Bytes Config(ObjectType type, int frequencyIndex, int channelConfiguration) {
    return Written([&](BitWriter& bits) {
        bits.Write(static_cast<uint32_t>(type), 5);
        bits.Write(frequencyIndex, 4);
        bits.Write(channelConfiguration, 4);
        bits.Write(0, type == ObjectType::BSAC ? 5 : 3);
    });
}

}  // namespace qre::aac
