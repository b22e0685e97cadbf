// From the main data of a layer III granule to its spectrum: scale factors, Huffman code, requantisation and stereo.
#pragma once

#include "bitstream/bit_reader.h"
#include "core/mpegaudio/layer3.h"

namespace qre::mpegaudio {

struct GranuleChannel {
    Spectrum lines{};
    int lineCount = 0;  ///< the lines after these are zero
    GranuleInfo info;
    std::array<uint8_t, kMaxBands> scaleFactors{};
    std::array<uint8_t, kMaxBands> illegalPositions{};  ///< of intensity stereo
};

inline bool HasIntensityStereo(const FrameHeader& header) {
    return header.mode == ChannelMode::JointStereo && (header.modeExtension & 1) != 0;
}

/// The runs that `scfsi` marks, from bit 3 down, keep their values.
void ReadScaleFactors(BitReader& bits, const FrameHeader& header, int channelIndex, uint32_t scfsi,
                      GranuleChannel& channel);

/// Reads lines up to bit position `end`, as signed powers of 4/3. False for a table that does not exist.
[[nodiscard]] bool DecodeHuffman(BitReader bits, uint64_t end, const BandLayout& layout, GranuleChannel& channel);

void Requantize(const BandLayout& layout, GranuleChannel& channel);

/// Undoes the mid/side and intensity coding of a joint stereo frame.
void ProcessStereo(const FrameHeader& header, const BandLayout& layout, GranuleChannel& left, GranuleChannel& right);

}  // namespace qre::mpegaudio
