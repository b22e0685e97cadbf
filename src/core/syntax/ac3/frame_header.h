// The start of an AC-3 frame (ATSC A/52): syncinfo, and bsi as far as the channel arrangement.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace qre::ac3 {

inline constexpr uint32_t kSyncWord = 0x0B77;
inline constexpr size_t kHeaderBytes = 7;
inline constexpr uint32_t kSamplesPerFrame = 1536;
/// Table 5.18: in kbit/s, by frmsizecod / 2.
inline constexpr std::array<uint16_t, 19> kBitRates = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                                       192, 224, 256, 320, 384, 448, 512, 576, 640};

/// A/52, 5.3.1 and 5.3.2. The fields have the standard's names.
struct FrameHeader {
    uint32_t fscod = 0;
    uint32_t frmsizecod = 0;
    uint32_t bsid = 0;
    uint32_t bsmod = 0;
    uint32_t acmod = 0;
    uint32_t cmixlev = 0;
    uint32_t surmixlev = 0;
    uint32_t dsurmod = 0;
    bool lfeon = false;
    uint32_t bitCount = 0;  ///< From the sync word to dialnorm, where the rest of bsi begins.

    /// In Hz. A bsid of 9 or 10 halves or quarters the rate that fscod gives, and the bit rate with it.
    uint32_t SampleRate() const;
    /// The nominal rate, in bit/s.
    uint32_t BitRate() const;
    /// 1 and 2 for the reduced sample rates of bsid 9 and 10, else 0.
    uint32_t RateShift() const { return bsid == 9 || bsid == 10 ? bsid - 8 : 0; }
    /// The length of the whole frame.
    uint32_t FrameBytes() const;
    uint32_t FullBandChannels() const;
    uint32_t Channels() const { return FullBandChannels() + (lfeon ? 1 : 0); }
    /// The speakers of acmod and lfeon, as WAVE speaker bits.
    uint32_t ChannelLayout() const;
};

/// The WAVE speaker bits of an arrangement of channels numbered as acmod (0 to 7), with or without the LFE. The
/// surrounds of 2/2 and 3/2 are the back pair, and the single surround is the back centre.
uint32_t ChannelLayoutOf(uint32_t acmod, bool lfe);

/// The header at the start of `data`; nothing when it is cut short or holds a reserved code.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data);

}  // namespace qre::ac3
