// The search for the byte-aligned start codes of the MPEG video family and VC-1, and the escapes that protect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qre {

/// The offset of the first 00 00 01 at or after `from`, or `bytes.size()` if there is none.
size_t FindStartCode(std::span<const uint8_t> bytes, size_t from = 0);

/// All that follows the first start code whose fourth byte `wanted` accepts; nothing if there is no such code.
template <class Predicate>
std::optional<std::span<const uint8_t>> AfterStartCodeIf(std::span<const uint8_t> bytes, Predicate wanted) {
    for (size_t at = FindStartCode(bytes); at + 3 < bytes.size(); at = FindStartCode(bytes, at + 3)) {
        if (wanted(bytes[at + 3])) return bytes.subspan(at + 4);
    }
    return std::nullopt;
}

/// All that follows the first 00 00 01 `code`; nothing if there is none.
inline std::optional<std::span<const uint8_t>> AfterStartCode(std::span<const uint8_t> bytes, uint8_t code) {
    return AfterStartCodeIf(bytes, [code](uint8_t found) { return found == code; });
}

/// H.264 7.4.1, SMPTE 421M Annex E: replaces `payload` by `escaped` less the 03 of every 00 00 03.
void RemoveEmulationPrevention(std::span<const uint8_t> escaped, std::vector<uint8_t>& payload);

/// The reverse: appends `payload` to `escaped`, with 03 after every two zeros that a byte below 4 follows.
void AppendWithEmulationPrevention(std::span<const uint8_t> payload, std::vector<uint8_t>& escaped);

}  // namespace qre
