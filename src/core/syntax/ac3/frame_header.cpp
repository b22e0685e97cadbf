/*
 * Parses the first seven bytes of AC-3 and E-AC-3 frames and derives rates, sizes and speakers
 * from the codes found there. Each parser returns nothing for short data, a wrong sync word or a
 * reserved code that would index past a table. The derived getters look up those tables without
 * checks, so they rely on a header that a parser has accepted. In both syntaxes bsid begins 40
 * bits into the frame.
 */
#include "core/syntax/ac3/frame_header.h"

#include <array>

#include "bitstream/bit_reader.h"
#include "core/syntax/channel_layout.h"

namespace qre::ac3 {
namespace {

// A/52 Tables 5.6, 5.18 and 5.8.
constexpr std::array<uint32_t, 3> kSampleRates = {48000, 44100, 32000};
constexpr std::array<uint8_t, 8> kFullBandChannels = {2, 1, 2, 3, 3, 4, 4, 5};
// By acmod: 1+1, 1/0, 2/0, 3/0, 2/1, 3/1, 2/2, 3/2.
constexpr std::array<uint32_t, 8> kLayouts = {
    speaker::kFrontPair,
    speaker::kFrontCentre,
    speaker::kFrontPair,
    speaker::kFrontPair | speaker::kFrontCentre,
    speaker::kFrontPair | speaker::kBackCentre,
    speaker::kFrontPair | speaker::kFrontCentre | speaker::kBackCentre,
    speaker::kFrontPair | speaker::kBackPair,
    speaker::kFrontPair | speaker::kFrontCentre | speaker::kBackPair,
};

// A/52, Tables E.1.3 and E.1.4.
constexpr std::array<uint32_t, 4> kBlocksPerFrame = {1, 2, 3, 6};
constexpr std::array<uint32_t, 3> kHalvedSampleRates = {24000, 22050, 16000};
constexpr uint32_t kSamplesPerBlock = 256;

}  // namespace

// An fscod of 3 lies outside kSampleRates, so it must be tested before the lookup.
uint32_t EnhancedFrameHeader::SampleRate() const {
    return fscod == 3 ? kHalvedSampleRates[fscod2] : kSampleRates[fscod];
}

// Code 3 means six blocks, 6 * 256 = 1536 samples.
uint32_t EnhancedFrameHeader::Samples() const {
    return kSamplesPerBlock * kBlocksPerFrame[numblkscod];
}

uint32_t EnhancedFrameHeader::Channels() const {
    return kFullBandChannels[acmod] + (lfeon ? 1 : 0);
}

std::optional<EnhancedFrameHeader> ParseEnhancedFrameHeader(std::span<const uint8_t> data) {
    if (data.size() < kHeaderBytes) return std::nullopt;
    BitReader bits(data.first(kHeaderBytes));
    if (bits.Read(16) != kSyncWord) return std::nullopt;

    constexpr uint32_t kReservedStreamType = 3;
    constexpr uint32_t kReducedRates = 3;
    EnhancedFrameHeader header;
    header.strmtyp = bits.Read(2);
    header.substreamid = bits.Read(3);
    header.frmsiz = bits.Read(11);
    header.fscod = bits.Read(2);
    if (header.fscod == kReducedRates) {
        header.fscod2 = bits.Read(2);
        // The two bits that otherwise hold numblkscod were taken by fscod2, so the block count is
        // implied to be six. Both branches consume two bits, which keeps acmod at the same
        // position.
        header.numblkscod = 3;
    } else {
        header.numblkscod = bits.Read(2);
    }
    header.acmod = bits.Read(3);
    header.lfeon = bits.ReadFlag();
    header.bsid = bits.Read(5);
    // fscod2 stays 0 unless the reduced rates were chosen, so its test can fail only for them.
    const bool reserved = header.strmtyp == kReservedStreamType || header.fscod2 >= kHalvedSampleRates.size();
    if (reserved || header.bsid < kFirstEnhancedBsid || header.bsid > kLastEnhancedBsid) return std::nullopt;
    return header;
}

// 48000 Hz becomes 24000 with a bsid of 9 and 12000 with 10.
uint32_t FrameHeader::SampleRate() const {
    return kSampleRates[fscod] >> RateShift();
}

// Two neighbouring size codes share a bit rate: 30 and 31 both select entry 15, 448 kbit/s. The
// product is formed before the shift.
uint32_t FrameHeader::BitRate() const {
    return 1000U * kBitRates[frmsizecod / 2] >> RateShift();
}

// A frame lasts 1536 samples and a word has 16 bits, hence the factor 96. At 448 kbit/s and 48 kHz
// that is 896 words or 1792 bytes; at 32 kbit/s and 44.1 kHz it is 69 words, or 70 for the odd
// code.
uint32_t FrameHeader::FrameBytes() const {
    // Table 5.18 by fscod, whatever bsid does to the rates. Only at 44.1 kHz is the mean frame not a whole number of
    // words; the odd codes round up.
    const uint32_t words = 1000U * kBitRates[frmsizecod / 2] * (kSamplesPerFrame / 16) / kSampleRates[fscod];
    return 2 * (words + (kSampleRates[fscod] == 44100 ? frmsizecod % 2 : 0));
}

uint32_t FrameHeader::FullBandChannels() const {
    return kFullBandChannels[acmod];
}

uint32_t FrameHeader::ChannelLayout() const {
    return ChannelLayoutOf(acmod, lfeon);
}

uint32_t ChannelLayoutOf(uint32_t acmod, bool lfe) {
    // Masking with 7 keeps the index inside the table for any argument.
    return kLayouts[acmod & 7] | (lfe ? speaker::kLowFrequency : 0);
}

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data) {
    // Seven bytes are exactly enough for the longest case: 51 bits up to acmod, two mix levels of
    // two bits and lfeon make 56.
    if (data.size() < kHeaderBytes) return std::nullopt;
    BitReader bits(data.first(kHeaderBytes));
    if (bits.Read(16) != kSyncWord) return std::nullopt;
    bits.Skip(16);  // crc1

    FrameHeader header;
    header.fscod = bits.Read(2);
    if (header.fscod >= kSampleRates.size()) return std::nullopt;
    header.frmsizecod = bits.Read(6);
    // The six-bit code can reach 63, but the table ends at code 37.
    if (header.frmsizecod / 2 >= kBitRates.size()) return std::nullopt;
    header.bsid = bits.Read(5);
    header.bsmod = bits.Read(3);
    header.acmod = bits.Read(3);
    // True for acmod 3, 5 and 7; acmod 1 is odd too but has the centre alone. These conditions
    // decide which optional fields are present, so a wrong one would shift lfeon and bitCount.
    const bool threeFrontChannels = (header.acmod & 1) != 0 && header.acmod != 1;
    const bool surroundChannels = (header.acmod & 4) != 0;
    if (threeFrontChannels) header.cmixlev = bits.Read(2);
    if (surroundChannels) header.surmixlev = bits.Read(2);
    if (header.acmod == 2) header.dsurmod = bits.Read(2);
    header.lfeon = bits.ReadFlag();
    header.bitCount = static_cast<uint32_t>(bits.Position());
    return header;
}

}  // namespace qre::ac3
