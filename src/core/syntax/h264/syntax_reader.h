// Reads the syntax elements of H.264 headers and checks each against its range.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

namespace qre::h264 {

/// The offset in bits of the rbsp_stop_one_bit of `rbsp`; 0 if it has none.
inline uint64_t StopBitPosition(std::span<const uint8_t> rbsp) {
    size_t size = rbsp.size();
    while (size > 0 && rbsp[size - 1] == 0) --size;
    return size == 0 ? 0 : 8 * size - 1 - std::countr_zero(rbsp[size - 1]);
}

/// A value outside its range reads as one inside it and marks the header as invalid. So a parser can trust all that it
/// has read, and asks `Valid` once at the end.
class SyntaxReader {
public:
    explicit SyntaxReader(BitReader& bits) : bits_(bits) {}

    bool Flag() { return bits_.ReadFlag(); }
    /// u(n), for up to 31 bits.
    int Bits(int count) { return static_cast<int>(bits_.Read(count)); }
    uint32_t Bits32() { return bits_.Read(32); }
    uint32_t Ue() { return bits_.ReadUe(); }
    int32_t Se() { return bits_.ReadSe(); }

    int Ue(int max) {
        const uint32_t value = bits_.ReadUe();
        return Require(value <= static_cast<uint32_t>(max)) ? static_cast<int>(value) : 0;
    }

    /// The range must include 0.
    int Se(int min, int max) {
        const int value = bits_.ReadSe();
        return Require(value >= min && value <= max) ? value : 0;
    }

    /// Marks the header as invalid unless `condition` holds, which it returns.
    bool Require(bool condition) {
        valid_ = valid_ && condition;
        return condition;
    }

    /// 7.2: more_rbsp_data().
    bool MoreRbspData() const { return bits_.Position() < StopBitPosition(bits_.Bytes()); }
    bool Valid() const { return valid_ && !bits_.Overrun(); }

private:
    BitReader& bits_;
    bool valid_ = true;
};

}  // namespace qre::h264
