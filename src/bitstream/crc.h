// The cyclic redundancy checks of the MPEG family: most significant bit first, no reflection, no final inversion;
// and the reflected one of the LAME header frame.
#pragma once

#include <cstdint>
#include <span>

#include "bitstream/bit_reader.h"

namespace qre {

/// Polynomial 0x8005: MPEG audio and ADTS start at 0xFFFF, AC-3 at 0. Pass a result back in to continue.
uint16_t Crc16(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

/// Runs the low `count` bits (0 to 32) of `value` through the CRC-16.
uint16_t UpdateCrc16(uint16_t crc, uint32_t value, int count);

/// Runs the next `count` bits of `bits` through the CRC-16.
uint16_t CalcCrc16Bits(BitReader bits, uint64_t count, uint16_t crc = 0xFFFF);

/// Polynomial 0x8005 taken least significant bit first, from 0 (CRC-16/ARC): the LAME extension of the MPEG audio
/// header frame checks itself and the music with it. Pass a result back in to continue.
uint16_t Crc16Reflected(std::span<const uint8_t> bytes, uint16_t crc = 0);

/// Polynomial 0x04C11DB7 (ISO/IEC 13818-1, Annex A). A section that ends in its own correct CRC gives 0.
uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0xFFFFFFFF);

}  // namespace qre
