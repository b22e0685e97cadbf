// Whole reads and writes on a stream, whose own operations may be short and count in 32 bits.
#pragma once

#include <optional>
#include <span>

#include <kestrune/cxx/stream.h>

namespace dazud {

/// Reads until `buffer` is full or the data ends. Returns the number of bytes, or nothing when the stream fails.
[[nodiscard]] std::optional<size_t> readFully(Stream& stream, std::span<uint8_t> buffer);

/// Writes all of `bytes`.
[[nodiscard]] bool writeFully(Stream& stream, std::span<const uint8_t> bytes);

}  // namespace dazud
