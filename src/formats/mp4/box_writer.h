// Builds boxes of an ISO base media file (ISO/IEC 14496-12, 4.2) in memory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bitstream/byte_order.h"

namespace dazud::codecs::mp4 {

using Bytes = std::vector<uint8_t>;

/// Appends big-endian fields; each takes the low bits of its value.
class BoxWriter {
public:
    void put8(uint64_t value) { put<uint8_t>(value); }
    void put16(uint64_t value) { put<uint16_t>(value); }
    void put32(uint64_t value) { put<uint32_t>(value); }
    void put64(uint64_t value) { put<uint64_t>(value); }
    void putZeros(size_t count) { bytes_.resize(bytes_.size() + count); }
    void putBytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void putText(std::string_view text) {
        for (const char letter : text) put8(letter);
    }

    /// Writes a box around what `writePayload` puts.
    template <class Payload>
    void box(std::string_view type, Payload writePayload) {
        const size_t start = bytes_.size();
        put32(0);
        putText(type);
        writePayload();
        qre::StoreBigEndian(&bytes_[start], static_cast<uint32_t>(bytes_.size() - start));
    }

    /// The same for a box that opens with a version and flags.
    template <class Payload>
    void fullBox(std::string_view type, uint32_t version, uint32_t flags, Payload writePayload) {
        box(type, [&] {
            put32(version << 24 | flags);
            writePayload();
        });
    }
    template <class Payload>
    void fullBox(std::string_view type, Payload writePayload) {
        fullBox(type, 0, 0, writePayload);
    }

    /// Hands over all that was written.
    Bytes take() { return std::move(bytes_); }

private:
    template <class Field>
    void put(uint64_t value) {
        putZeros(sizeof(Field));
        qre::StoreBigEndian(&bytes_[bytes_.size() - sizeof(Field)], static_cast<Field>(value));
    }

    Bytes bytes_;
};

}  // namespace dazud::codecs::mp4
