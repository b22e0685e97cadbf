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

/// A/52, E.1.2.2: the bsid of E-AC-3, whose frames have a syntax of their own.
inline constexpr uint32_t kFirstEnhancedBsid = 11;
inline constexpr uint32_t kLastEnhancedBsid = 16;

/// A/52, E.1.2.1 and E.1.2.2: the start of an E-AC-3 syncframe, as far as bsid. It is not decoded; this says how long
/// the frame is and what it holds.
struct EnhancedFrameHeader {
    static constexpr uint32_t kDependent = 1;  ///< A strmtyp whose frame adds channels to the one before it.

    uint32_t strmtyp = 0;
    uint32_t substreamid = 0;
    uint32_t frmsiz = 0;
    uint32_t fscod = 0;
    uint32_t fscod2 = 0;
    uint32_t numblkscod = 0;
    uint32_t acmod = 0;
    bool lfeon = false;
    uint32_t bsid = 0;

    uint32_t FrameBytes() const { return 2 * (frmsiz + 1); }
    /// In Hz: fscod 3 takes the halved rates of fscod2.
    uint32_t SampleRate() const;
    /// Of each channel: 256 for each of its blocks.
    uint32_t Samples() const;
    uint32_t Channels() const;
};

/// The header at the start of `data` when its bsid is E-AC-3's; nothing when it is cut short or holds a reserved code.
std::optional<EnhancedFrameHeader> ParseEnhancedFrameHeader(std::span<const uint8_t> data);

/// The WAVE speaker bits of an arrangement of channels numbered as acmod (0 to 7), with or without the LFE. The
/// surrounds of 2/2 and 3/2 are the back pair, and the single surround is the back centre.
uint32_t ChannelLayoutOf(uint32_t acmod, bool lfe);

/// The header at the start of `data`; nothing when it is cut short or holds a reserved code.
std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data);

}  // namespace qre::ac3
