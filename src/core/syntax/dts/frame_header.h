// The frame header of a DTS core stream in 16-bit big-endian words (ETSI TS 102 114).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace qre::dts {

inline constexpr uint32_t kSyncWord = 0x7FFE8001;
inline constexpr size_t kHeaderBytes = 11;

struct FrameHeader {
    uint32_t samplesPerFrame = 0;
    uint32_t frameBytes = 0;
    uint32_t fullBandChannels = 0;  ///< 0 for a user-defined arrangement.
    bool hasLfe = false;
    uint32_t sampleRate = 0;  ///< In Hz.
    uint32_t bitRate = 0;     ///< In bit/s; 0 for the open, variable and lossless rates.

    uint32_t Channels() const { return fullBandChannels + (hasLfe ? 1 : 0); }
};

/// The header at the start of `data`; nothing when it is cut short or has no valid sampling rate.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data);

}  // namespace qre::dts
