// Reads the byte-aligned fields of a container's records from a buffer that it never reads outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bitstream/byte_order.h"

namespace qre {

/// A read that does not fit gives zero or nothing, moves to the end and sets `Overrun`.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    /// Lends the next `count` bytes.
    std::span<const uint8_t> ReadBytes(uint64_t count) {
        if (count > BytesLeft()) {
            position_ = bytes_.size();
            overrun_ = true;
            return {};
        }
        position_ += count;
        return bytes_.subspan(position_ - count, count);
    }

    uint8_t Read8() { return Read<uint8_t>(); }
    uint16_t ReadBe16() { return SwapBytes(Read<uint16_t>()); }
    uint32_t ReadBe32() { return SwapBytes(Read<uint32_t>()); }
    uint64_t ReadBe64() { return SwapBytes(Read<uint64_t>()); }
    uint16_t ReadLe16() { return Read<uint16_t>(); }
    uint32_t ReadLe32() { return Read<uint32_t>(); }
    uint64_t ReadLe64() { return Read<uint64_t>(); }
    void Skip(uint64_t count) { ReadBytes(count); }

    size_t Position() const { return position_; }
    size_t BytesLeft() const { return bytes_.size() - position_; }
    std::span<const uint8_t> RemainingBytes() const { return bytes_.subspan(position_); }
    bool Overrun() const { return overrun_; }

private:
    template <class T>
    T Read() {
        const auto field = ReadBytes(sizeof(T));
        return field.empty() ? T{0} : LoadLittleEndian<T>(field.data());
    }

    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace qre
