// The library's bit reader: most significant bit first, over a buffer that it never reads outside.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream/byte_order.h"

namespace qre {

/// Bits past the end read as zeros and set `Overrun`, so a parser looks once for each header or macroblock. A copy is
/// an independent position: use one to look ahead, or as a local variable in a hot loop.
class BitReader {
public:
    BitReader() = default;
    explicit BitReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}

    /// The next `count` bits (0 to 32), without consuming them.
    uint32_t Peek(int count) {
        if (cached_ < count) Refill();
        return static_cast<uint32_t>(cache_ >> 32 >> (32 - count));
    }

    /// Consumes `count` bits that a `Peek` or `Refill` has made ready.
    void Consume(int count) {
        cache_ <<= count;
        cached_ -= count;
    }

    /// Reads `count` bits (0 to 32).
    uint32_t Read(int count) {
        const uint32_t value = Peek(count);
        Consume(count);
        return value;
    }

    bool ReadFlag() { return Read(1) != 0; }

    /// Reads a two's complement number of `count` bits (1 to 32).
    int32_t ReadSigned(int count) { return static_cast<int32_t>(Read(count) << (32 - count)) >> (32 - count); }

    /// Reads `count` bits (32 to 64).
    uint64_t ReadLong(int count) {
        const uint64_t high = Read(count - 32);
        return high << 32 | Read(32);
    }

    /// H.264 9.1: ue(v). A code too long for 32 bits gives 0 and sets `Overrun`.
    uint32_t ReadUe() {
        const int zeros = std::countl_zero(Peek(32));
        Consume(zeros);
        if (zeros < 32) [[likely]]
            return Read(zeros + 1) - 1;
        failed_ = true;
        return 0;
    }

    /// H.264 9.1.1: se(v).
    int32_t ReadSe() {
        const uint32_t code = ReadUe();
        const auto magnitude = static_cast<int32_t>((code + 1) >> 1);
        return (code & 1) != 0 ? magnitude : -magnitude;
    }

    void Skip(uint64_t count) {
        if (count <= static_cast<uint64_t>(cached_)) return Consume(static_cast<int>(count));
        Seek(Position() + count);
    }

    void AlignToByte() { Consume(cached_ & 7); }
    bool IsByteAligned() const { return (cached_ & 7) == 0; }

    /// Moves to `position` bits from the start. An earlier overrun stays set.
    void Seek(uint64_t position) {
        failed_ = Overrun();
        next_ = position / 8;
        cache_ = 0;
        cached_ = 0;
        Read(static_cast<int>(position % 8));
    }

    /// Bits consumed since the start.
    uint64_t Position() const { return next_ * 8 - cached_; }
    /// Negative after an overrun.
    int64_t BitsLeft() const { return static_cast<int64_t>(size_ * 8 - Position()); }
    /// Whether a bit past the end has been consumed.
    bool Overrun() const { return failed_ || BitsLeft() < 0; }

    /// The whole buffer.
    std::span<const uint8_t> Bytes() const { return {data_, size_}; }
    /// The bytes from the next byte boundary on.
    std::span<const uint8_t> RemainingBytes() const {
        const uint64_t used = (Position() + 7) / 8;
        return Bytes().subspan(used < size_ ? used : size_);
    }

    /// Makes at least 56 bits ready. Reading does so when it must; a hot loop that calls this once for each symbol
    /// spares itself an unpredictable branch.
    void Refill() {
        cache_ |=
            (next_ + 8 <= size_ ? LoadBigEndian<uint64_t>(data_ + next_) : LoadTail(data_, size_, next_)) >> cached_;
        next_ += (63 - cached_) >> 3;
        cached_ |= 56;
    }

private:
    // The eight bytes at `offset`, with zeros for those past the end.
    [[gnu::cold]] static uint64_t LoadTail(const uint8_t* data, size_t size, size_t offset);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t next_ = 0;     // The first byte that `cached_` does not count; may lie past the end.
    uint64_t cache_ = 0;  // The next bits, at the top.
    int cached_ = 0;
    bool failed_ = false;
};

}  // namespace qre
