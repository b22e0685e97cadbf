// The header frame that encoders put in front of MPEG audio layer III: a frame without sound whose main data holds a
// table of contents ("Xing", or "Info" in a constant bit rate stream, often with the LAME extension) or the
// Fraunhofer "VBRI" record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qre::mpegaudio {

enum class VbrHeaderKind : uint8_t { Xing, Info, Vbri };

struct VbrHeader {
    VbrHeaderKind kind = VbrHeaderKind::Xing;
    size_t offset = 0;  ///< Of the four-letter tag, from the frame's first byte.
};

/// The header that the frame at the start of `frame` is: a layer III frame whose side information is all zero and
/// whose main data begins "Xing" or "Info", or that holds "VBRI" 32 bytes after its frame header. Nothing for any other
/// frame, or when `frame` is too short to tell.
std::optional<VbrHeader> FindVbrHeader(std::span<const uint8_t> frame);

}  // namespace qre::mpegaudio
