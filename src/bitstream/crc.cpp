/*
 * Computes the checksums by shifting a register that holds the remainder so far. Whole bytes go
 * through look-up tables built at compile time, and odd bits go through the bit-by-bit step that
 * also builds the tables of the unreflected sums. No state is kept between calls: the caller
 * carries the register, so a message may be checked in pieces.
 */
#include "bitstream/crc.h"

#include <array>

namespace qre {
namespace {

// The register is exactly as wide as `Word`, so bits shifted out at the top vanish without a mask.
template <class Word, Word kPolynomial>
struct Crc {
    static constexpr int kWidth = 8 * sizeof(Word);

    static constexpr Word UpdateBits(Word crc, uint32_t value, int count) {
        while (count-- > 0) {
            // The message bit meets the register's top bit, so no zero bits need to be appended to
            // the message. `count` has already been lowered: for 8 bits the first shift is 7,
            // which takes the highest bit first.
            const bool carry = (((crc >> (kWidth - 1)) ^ (value >> count)) & 1) != 0;
            crc = static_cast<Word>(crc << 1) ^ (carry ? kPolynomial : 0);
        }
        return crc;
    }

    static Word UpdateBytes(Word crc, std::span<const uint8_t> bytes) {
        static constexpr auto kTable = [] {
            std::array<Word, 256> table{};
            // An entry is what its byte alone makes of a zero register. For polynomial 0x8005,
            // entry 1 is 0x8005, as only its last bit carries.
            for (uint32_t byte = 0; byte < table.size(); ++byte) table[byte] = UpdateBits(0, byte, 8);
            return table;
        }();
        for (const uint8_t byte : bytes) crc = static_cast<Word>(crc << 8) ^ kTable[(crc >> (kWidth - 8)) ^ byte];
        return crc;
    }
};

using AudioCrc = Crc<uint16_t, 0x8005>;
using SectionCrc = Crc<uint32_t, 0x04C11DB7>;

}  // namespace

uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc) {
    return AudioCrc::UpdateBytes(crc, bytes);
}

uint16_t UpdateCrc16(uint16_t crc, uint32_t value, int count) {
    return AudioCrc::UpdateBits(crc, value, count);
}

uint16_t CalcCrc16Bits(BitReader bits, uint64_t count, uint16_t crc) {
    // `bits` is a copy, so the caller's reader does not move. It need not be byte-aligned: 13 bits
    // take one step through the table and five single ones.
    for (; count >= 8; count -= 8) crc = Crc16(std::array{static_cast<uint8_t>(bits.Read(8))}, crc);
    return UpdateCrc16(crc, bits.Read(static_cast<int>(count)), static_cast<int>(count));
}

uint16_t Crc16Reflected(std::span<const uint8_t> bytes, uint16_t crc) {
    static constexpr auto kTable = [] {
        constexpr uint16_t kReflectedPolynomial = 0xA001;
        std::array<uint16_t, 256> table{};
        for (uint32_t byte = 0; byte < table.size(); ++byte) {
            uint16_t value = static_cast<uint16_t>(byte);
            // 0xA001 is 0x8005 mirrored, so here bits leave at the bottom and the register moves
            // right.
            for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
            table[byte] = value;
        }
        return table;
    }();
    for (const uint8_t byte : bytes) crc = static_cast<uint16_t>(crc >> 8) ^ kTable[(crc ^ byte) & 0xFF];
    return crc;
}

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    return SectionCrc::UpdateBytes(crc, bytes);
}

}  // namespace qre
