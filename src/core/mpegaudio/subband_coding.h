// What the decoder and the encoder of layers I and II share: allocation tables, scale factors and the frame's CRC.
#pragma once

#include <array>
#include <span>

#include "core/mpegaudio/polyphase.h"
#include "core/mpegaudio/tables.h"
#include "core/syntax/mpegaudio/frame_header.h"

namespace qre::mpegaudio {

/// The time slots that share a scale factor.
inline constexpr int kPartSlots = 12;
inline constexpr int kScaleFactorBits = 6;
inline constexpr int kScfsiBits = 2;
inline constexpr uint8_t kNoScaleFactor = 63;

/// By scfsi, the parts for which a scale factor is sent. The others repeat the one before.
inline constexpr std::array<bool, 3> kSentScaleFactors[4] = {
    {true, true, true}, {true, false, true}, {true, false, false}, {true, true, false}};
/// The scfsi of a single scale factor, which is all that layer I has.
inline constexpr uint8_t kOneScaleFactor = 2;

struct AllocationTable {
    struct Row {
        int fieldBits = 0;                       ///< nbal
        std::array<Quantizer, 16> quantizers{};  ///< by allocation
    };

    int subbands = 0;  ///< sblimit
    std::array<Row, kSubbands> rows{};
};

/// How one subband of one channel is coded.
struct SubbandCoding {
    uint8_t allocation = 0;
    uint8_t scfsi = kOneScaleFactor;
    std::array<uint8_t, 3> scaleFactors = {kNoScaleFactor, kNoScaleFactor, kNoScaleFactor};
};
using ChannelCoding = std::array<SubbandCoding, kSubbands>;

/// The table of a layer I or II frame.
const AllocationTable& SelectAllocationTable(const FrameHeader& header);
/// The layer II table of the highest bit rates, which also serves the free format and the multichannel extension.
const AllocationTable& WidestLayer2Table(uint32_t sampleRate);

/// The first subband whose samples the two channels share, or the table's end.
int StereoBound(const FrameHeader& header, const AllocationTable& table);

/// Table B.1, and next to nothing for `kNoScaleFactor`.
const std::array<float, 64>& ScaleFactors();

/// The CRC of the header and of so many bits after the CRC word, which `frame` must reach.
uint16_t FrameCrc(std::span<const uint8_t> frame, uint64_t protectedBits);

/// The bytes of the header and of the CRC word, if there is one.
inline size_t HeaderAndCrcBytes(const FrameHeader& header) {
    return kHeaderBytes + (header.hasCrc ? kCrcBytes : 0);
}

}  // namespace qre::mpegaudio
