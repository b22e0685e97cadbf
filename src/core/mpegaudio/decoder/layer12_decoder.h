// The audio data of layers I and II (ISO/IEC 11172-3, 2.4.1.5 and 2.4.1.6).
#pragma once

#include "bitstream/bit_reader.h"
#include "core/mpegaudio/subband_coding.h"

namespace qre::mpegaudio {

struct CodedChannel {
    ChannelCoding coding{};
    SubbandSamples fractions{};  ///< requantised, but without the scale factors
};

/// Reads the one or two `channels` of `frame`; `bits` stands after its header and CRC word. False when a layer II frame
/// fails its CRC.
[[nodiscard]] bool ReadAudioData(std::span<const uint8_t> frame, const FrameHeader& header, BitReader& bits,
                                 std::span<CodedChannel> channels);

/// Both read the fields of all allocated subbands.
void ReadScfsi(BitReader& bits, std::span<CodedChannel> channels);
void ReadScaleFactors(BitReader& bits, std::span<CodedChannel> channels);

/// One sample of a quantiser that does not group.
float ReadSample(BitReader& bits, const Quantizer& quantizer);

/// The samples of three time slots, which go `kSubbands` apart.
void ReadTriplet(BitReader& bits, const Quantizer& quantizer, float* fractions);

/// Multiplies the first `slots` time slots by their scale factors.
void ApplyScaleFactors(const CodedChannel& channel, int slots, SubbandSamples& samples);

}  // namespace qre::mpegaudio
