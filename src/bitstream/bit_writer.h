// The library's bit writer: most significant bit first, into a buffer that it never writes outside.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream/byte_order.h"

namespace qre {

/// Bits that do not fit are counted but dropped, and set `Overflow`; so a writer without a buffer is a bit counter. A
/// copy is a saved position: assign it back to undo what was written since.
class BitWriter {
public:
    BitWriter() = default;
    explicit BitWriter(std::span<uint8_t> buffer) : data_(buffer.data()), size_(buffer.size()) {}

    /// Appends the low `count` bits (0 to 32) of `value`.
    void Write(uint32_t value, int count) {
        pending_ = pending_ << count | (value & ((uint64_t{1} << count) - 1));
        pendingCount_ += count;
        if (pendingCount_ < 32) return;

        pendingCount_ -= 32;
        if (stored_ + 4 <= size_) [[likely]] {
            StoreBigEndian(data_ + stored_, static_cast<uint32_t>(pending_ >> pendingCount_));
        }
        stored_ += 4;
    }

    void WriteFlag(bool flag) { Write(flag ? 1 : 0, 1); }

    /// Appends the low `count` bits (32 to 64) of `value`.
    void WriteLong(uint64_t value, int count) {
        Write(static_cast<uint32_t>(value >> 32), count - 32);
        Write(static_cast<uint32_t>(value), 32);
    }

    /// H.264 9.1: ue(v), for values below 2^32 - 1.
    void WriteUe(uint32_t value) {
        const int length = static_cast<int>(std::bit_width(value + 1));
        Write(0, length - 1);
        Write(value + 1, length);
    }

    /// H.264 9.1.1: se(v).
    void WriteSe(int32_t value) {
        const uint32_t doubled = static_cast<uint32_t>(value) * 2;
        WriteUe(value > 0 ? doubled - 1 : 0 - doubled);
    }

    /// Appends whole bytes, at any alignment.
    void WriteBytes(std::span<const uint8_t> bytes);
    /// Appends all that `other` holds, which must not have overflowed.
    void Append(const BitWriter& other);

    /// Fills the current byte with copies of `bit`.
    void AlignToByte(bool bit = false) { Write(bit ? 0xFF : 0, -pendingCount_ & 7); }
    bool IsByteAligned() const { return (pendingCount_ & 7) == 0; }

    /// Bits written since the start, dropped ones included.
    uint64_t Position() const { return stored_ * 8 + pendingCount_; }
    bool Overflow() const { return Position() > size_ * 8; }

    /// Brings the buffer up to date and returns its written part, a last partial byte filled with zeros; empty after an
    /// overflow. The position stays, and writing may go on.
    std::span<uint8_t> Flush();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t stored_ = 0;     // Bytes before the pending bits.
    uint64_t pending_ = 0;  // The last `pendingCount_` bits, at the bottom.
    int pendingCount_ = 0;
};

}  // namespace qre
