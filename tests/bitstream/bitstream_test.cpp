/*
 * Checks the bit reader and writer, Exp-Golomb and table-driven codes, checksums and the start
 * code search. Reader, writer and search are compared with slow, plain models on pseudo-random
 * data, while the rest is held to fixed values or to a round trip. Buffers with a guard at either
 * edge expose access outside them. The generators have fixed seeds, so a failure comes back on
 * each run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/crc.h"
#include "bitstream/start_code.h"
#include "bitstream/vlc.h"
#include "support/guarded_buffer.h"

namespace qre {
namespace {

using Bytes = std::vector<uint8_t>;
using test::GuardedBuffer;

// Takes one bit at a time, highest bit of a byte first, and reads zeros past the end: 8 bits from
// position 4 of the single byte 0xA5 give 0101 0000, or 0x50. A count of 0 gives 0.
uint32_t ModelBits(std::span<const uint8_t> bytes, uint64_t position, int count) {
    uint32_t value = 0;
    for (uint64_t bit = position; bit < position + count; ++bit) {
        value = value << 1 | (bit / 8 < bytes.size() ? bytes[bit / 8] >> (7 - bit % 8) & 1 : 0);
    }
    return value;
}

TEST(BitReader, ReadsAtEveryAlignmentAndStaysInsideItsBuffer) {
    std::mt19937 random(1);
    for (const auto edge : {GuardedBuffer::Edge::Start, GuardedBuffer::Edge::End}) {
        for (size_t size = 0; size <= 24; ++size) {
            const GuardedBuffer buffer(size, edge);
            // std::ref lets the fill advance the shared generator; a copy would leave it in place,
            // and the counts below would come from the same numbers as the bytes.
            std::ranges::generate(buffer.Bytes(), std::ref(random));
            for (uint64_t start = 0; start < 72; ++start) {
                BitReader bits(buffer.Bytes());
                bits.Skip(start);
                // Runs at least 100 bits past the end, where reads have to give zeros and still
                // move the position.
                for (uint64_t position = start; position < size * 8 + 100;) {
                    // From 0 to 32, both included.
                    const int count = static_cast<int>(random() % 33);
                    ASSERT_EQ(bits.Read(count), ModelBits(buffer.Bytes(), position, count));
                    position += count;
                    ASSERT_EQ(bits.Position(), position);
                    ASSERT_EQ(bits.Overrun(), position > size * 8);
                }
                // Going back does not clear the overrun, so one check after a run of reads is
                // enough.
                bits.Seek(0);
                ASSERT_TRUE(bits.Overrun());
            }
        }
    }
}

TEST(BitWriter, WritesAtEveryAlignmentAndStaysInsideItsBuffer) {
    std::mt19937 random(2);
    for (int round = 0; round < 1000; ++round) {
        const GuardedBuffer buffer(round % 25, round % 2 ? GuardedBuffer::Edge::Start : GuardedBuffer::Edge::End);
        BitWriter bits(buffer.Bytes());
        for (uint64_t position = 0; position < buffer.Bytes().size() * 8 + 100;) {
            const int count = static_cast<int>(random() % 33);
            // Usually has bits above count, which Write has to ignore.
            const uint32_t value = random();
            bits.Write(value, count);
            // Flushing after each write shows that it does not end the writing or move the
            // position: the next bits join on even within a byte.
            const auto written = bits.Flush();
            ASSERT_EQ(bits.Overflow(), position + count > buffer.Bytes().size() * 8);
            if (!bits.Overflow()) {
                ASSERT_EQ(written.size(), (position + count + 7) / 8);
                // The shift is done in 64 bits because count may be 32; a count of 0 leaves
                // remainder 0.
                ASSERT_EQ(ModelBits(written, position, count), value % (uint64_t{1} << count));
            }
            position += count;
        }
    }
}

TEST(ExpGolomb, FollowsTheStandardsTable) {
    Bytes buffer(16);
    BitWriter writer(buffer);
    writer.WriteUe(0);   // 1
    writer.WriteUe(4);   // 00101
    writer.WriteSe(-1);  // 011
    writer.WriteSe(4);   // 0001000
    // One more is 0xFFFFFFFF, which takes 32 bits after 31 zeros: a code of 63 bits, longer than a
    // single 32-bit read.
    writer.WriteUe(0xFFFFFFFE);
    BitReader reader(writer.Flush());
    EXPECT_EQ(reader.Peek(16), 0b1'00101'011'0001000u);
    EXPECT_EQ(reader.ReadUe(), 0u);
    EXPECT_EQ(reader.ReadUe(), 4u);
    EXPECT_EQ(reader.ReadSe(), -1);
    EXPECT_EQ(reader.ReadSe(), 4);
    EXPECT_EQ(reader.ReadUe(), 0xFFFFFFFEu);
    EXPECT_FALSE(reader.Overrun());

    // With no 1 bit to end the prefix, ReadUe has to stop by itself and report the overrun.
    const Bytes zeros(16);
    BitReader endless(zeros);
    endless.ReadUe();
    EXPECT_TRUE(endless.Overrun());
}

TEST(Vlc, DecodesCodesOfEveryLengthAndRefusesTheRest) {
    std::vector<CodeWord> unary;
    // Length n is n - 1 zeros and a 1, so no code begins another and symbol n - 1 has length n.
    // All 32 take 528 bits, or 66 bytes.
    for (uint8_t length = 1; length <= 32; ++length) unary.push_back({1, length});
    Bytes buffer(100);
    BitWriter writer(buffer);
    for (const CodeWord& word : unary) writer.Write(word.bits, word.length);
    // 32 zeros match no code, not even the longest, which ends in a 1.
    writer.Write(0, 32);

    const Vlc vlc(unary, 5);
    BitReader reader(writer.Flush());
    for (int symbol = 0; symbol < 32; ++symbol) EXPECT_EQ(vlc.Decode(reader), symbol);
    EXPECT_EQ(vlc.Decode(reader), Vlc::kInvalid);
}

TEST(Crc, GivesTheCheckValues) {
    const Bytes digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16(digits), 0xAEE7);
    EXPECT_EQ(Crc32(digits), 0x0376E6E7u);
    // CRC-16/ARC's check value, also when continued.
    EXPECT_EQ(Crc16Reflected(digits), 0xBB3D);
    const std::span<const uint8_t> all(digits);
    // The checksum of the first 4 bytes is the start value for the other 5.
    EXPECT_EQ(Crc16Reflected(all.subspan(4), Crc16Reflected(all.first(4))), 0xBB3D);

    BitReader bits(digits);
    // 3 + 69 bits are the 9 bytes, split inside the first one; the result has to equal Crc16 over
    // whole bytes.
    const uint16_t head = UpdateCrc16(0xFFFF, bits.Read(3), 3);
    EXPECT_EQ(CalcCrc16Bits(bits, 69, head), 0xAEE7);
}

TEST(StartCode, IsFoundAtEveryOffsetAndNeverInEscapedData) {
    // Past 64 bytes, through the search of 64 bytes at a time, of 16 and of one.
    constexpr size_t kSize = 200;
    for (size_t at = 0; at + 3 <= kSize; ++at) {
        const GuardedBuffer buffer(kSize, GuardedBuffer::Edge::End);
        // The rest of the buffer is zero, so this 1 makes the only start code, two bytes before
        // it.
        buffer.Bytes()[at + 2] = 1;
        EXPECT_EQ(FindStartCode(buffer.Bytes()), at);
        // The size of the buffer means that nothing was found.
        EXPECT_EQ(FindStartCode(buffer.Bytes(), at + 1), kSize);
    }
    // Bytes of which one in eight is 0 and one in 40 is 1, from every offset, as a byte-by-byte search finds them.
    std::mt19937 random(3);
    Bytes bytes(1000);
    for (uint8_t& byte : bytes) byte = random() % 8 == 0 ? 0 : random() % 5 == 0 ? 1 : static_cast<uint8_t>(random());
    for (size_t from = 0; from < bytes.size(); ++from) {
        size_t expected = from;
        // The OR is 0 only for 0, 0, 1, since the last byte is XORed with 1.
        while (expected + 3 <= bytes.size() && (bytes[expected] | bytes[expected + 1] | (bytes[expected + 2] ^ 1)) != 0)
            ++expected;
        if (expected + 3 > bytes.size()) expected = bytes.size();
        ASSERT_EQ(FindStartCode(bytes, from), expected) << "from " << from;
    }

    // A 3 goes in after two zeros when the next byte is 3 or less, and the count of zeros starts
    // again after it. So 1, 0 and 3 are each escaped here, but the final 4 is not.
    const Bytes payload = {0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 4};
    Bytes escaped;
    AppendWithEmulationPrevention(payload, escaped);
    EXPECT_EQ(escaped, (Bytes{0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 3, 0, 0, 4}));
    Bytes restored;
    RemoveEmulationPrevention(escaped, restored);
    EXPECT_EQ(restored, payload);
}

}  // namespace
}  // namespace qre
