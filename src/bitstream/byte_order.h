// Unaligned big- and little-endian integers in memory, and four-character codes. The caller checks the bounds.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>

namespace qre {

// The little-endian functions copy memory as it stands and the big-endian ones swap it, which is
// right only where the machine itself is little-endian.
static_assert(std::endian::native == std::endian::little);

template <std::integral T>
constexpr T SwapBytes(T value) {
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(value));
    if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(value));
    if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(value));
    // A one-byte value has no order to change and arrives here as it came.
    return value;
}

template <std::integral T>
T LoadLittleEndian(const uint8_t* bytes) {
    T value;
    // Copying, rather than casting the pointer, permits any alignment and breaks no aliasing rule.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <std::integral T>
T LoadBigEndian(const uint8_t* bytes) {
    return SwapBytes(LoadLittleEndian<T>(bytes));
}

template <std::integral T>
void StoreLittleEndian(uint8_t* bytes, T value) {
    std::memcpy(bytes, &value, sizeof value);
}

template <std::integral T>
void StoreBigEndian(uint8_t* bytes, T value) {
    StoreLittleEndian(bytes, SwapBytes(value));
}

/// Four characters as `LoadBigEndian<uint32_t>` reads them.
constexpr uint32_t FourCc(const char (&text)[5]) {
    uint32_t code = 0;
    // The cast keeps a character above 0x7F from spreading its sign over the characters before it.
    // "RIFF" gives 0x52494646.
    for (int i = 0; i < 4; ++i) code = code << 8 | static_cast<uint8_t>(text[i]);
    return code;
}

}  // namespace qre
