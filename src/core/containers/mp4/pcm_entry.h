// QuickTime's sound descriptions of uncompressed PCM, and how their samples become those that the library carries:
// little-endian, unsigned in 8 bits, signed in 16 to 32, and floats of 32 bits (QuickTime File Format, "Sound sample
// descriptions"; Apple's Core Audio Format, "LPCM format flags").
#pragma once

#include <cstdint>
#include <span>

#include "bitstream/byte_reader.h"

namespace qre::mp4 {

/// How one sample of one channel is stored.
struct PcmFormat {
    int bytes = 0;  ///< 0 where the entry describes no layout that is read.
    bool floatingPoint = false;
    bool bigEndian = false;
    bool isSigned = true;

    /// The bits of a sample as it is delivered: 64-bit floats become 32-bit ones.
    int DeliveredBits() const { return floatingPoint ? 32 : 8 * bytes; }
    bool operator==(const PcmFormat&) const = default;
};

/// "sowt", "twos", "raw ", "in24", "in32", "fl32", "fl64" and "lpcm".
bool IsPcmEntry(uint32_t format);

/// What a sound description of version 2 adds (QuickTime's SoundDescriptionV2), read from just after its first 20
/// bytes, where `bytes` stands.
struct SoundDescriptionV2 {
    double sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerChannel = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
};
SoundDescriptionV2 ReadSoundDescriptionV2(ByteReader& bytes);

/// The stored format of an entry's samples, from its code, its sample size in bits, the "enda" box of a QuickTime
/// entry that says that its samples are little-endian, and for "lpcm" the format flags and the bytes of one frame of
/// one channel. `bytes` of 0 where the layout is not read: non-interleaved, unsigned beyond 8 bits, or samples that do
/// not fill their bytes.
PcmFormat PcmFormatOf(uint32_t format, int sampleSize, bool littleEndianBox, const SoundDescriptionV2* v2);

/// Turns stored samples into delivered ones in place, and gives the part of `samples` that they then fill.
std::span<uint8_t> DeliverPcm(const PcmFormat& format, std::span<uint8_t> samples);

}  // namespace qre::mp4
