// Finds the next frame in MPEG audio that may be damaged or start anywhere.
#pragma once

#include <optional>
#include <span>

#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpegaudio {

struct FoundFrame {
    enum class Outcome {
        Complete,
        Incomplete,
        NoSync,
        BitRateChange,  ///< a free-format header among frames of listed bit rates
    };

    Outcome outcome = Outcome::NoSync;
    size_t offset = 0;  ///< the bytes before it are of no use
    size_t size = 0;
    FrameHeader header{};
};

/// A frame must have the format of `previous`. Without one, or with `strictSync`, the next header must confirm it, but
/// where `data` end the stream and end with the frame, too close to its end for another header to follow.
/// Frames of layers I and III that fail their CRC are passed over.
FoundFrame FindFrame(std::span<const uint8_t> data, const std::optional<FrameHeader>& previous, bool strictSync,
                     bool endsStream);

/// Whether the CRC word of `frame`, if it has one, fits the header and so many bits after the word.
bool CrcMatches(std::span<const uint8_t> frame, const FrameHeader& header, uint64_t protectedBits);

}  // namespace qre::mpegaudio
