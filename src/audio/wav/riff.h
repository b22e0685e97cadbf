// The chunk of the Resource Interchange File Format: an id, a little-endian size, the bytes, and padding to even.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/byte_order.h"

namespace dazud::codecs::riff {

inline constexpr size_t kIdBytes = 4;
inline constexpr size_t kChunkHeaderBytes = 8;

struct ChunkHeader {
    uint32_t id = 0;  ///< as `qre::FourCc` gives it
    uint32_t size = 0;
};

inline ChunkHeader loadChunkHeader(const uint8_t* bytes) {
    return {qre::LoadBigEndian<uint32_t>(bytes), qre::LoadLittleEndian<uint32_t>(bytes + kIdBytes)};
}

constexpr int64_t padded(int64_t size) {
    return size + size % 2;
}

template <std::integral T>
void appendNumber(std::vector<uint8_t>& bytes, T value) {
    bytes.resize(bytes.size() + sizeof value);
    qre::StoreLittleEndian(&bytes[bytes.size() - sizeof value], value);
}

inline void appendId(std::vector<uint8_t>& bytes, uint32_t id) {
    appendNumber(bytes, qre::SwapBytes(id));
}

/// Pads the chunk before, if need be, and starts a new one.
inline void appendChunkHeader(std::vector<uint8_t>& bytes, uint32_t id, size_t size) {
    bytes.resize(padded(std::ssize(bytes)));
    appendId(bytes, id);
    appendNumber(bytes, static_cast<uint32_t>(size));
}

}  // namespace dazud::codecs::riff
