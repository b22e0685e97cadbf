/*
 * Decodes the first 11 bytes of a DTS core frame into a FrameHeader. One reader walks the fields
 * in stream order, so a skipped field still has to be counted, and the coded values become
 * channels and rates through the tables. The fields up to LFF take 87 bits, which 11 bytes just
 * cover.
 */
#include "core/syntax/dts/frame_header.h"

#include <array>

#include "bitstream/bit_reader.h"

namespace qre::dts {
namespace {

// ETSI TS 102 114, 5.3.1: the values of AMODE, SFREQ and RATE; 0 where a code gives none.
constexpr std::array<uint8_t, 16> kChannels = {1, 2, 2, 2, 2, 3, 3, 4, 4, 5, 6, 6, 6, 7, 8, 8};
constexpr std::array<uint32_t, 16> kSampleRates = {0,     8000, 16000, 32000, 0,     0,     11025, 22050,
                                                   44100, 0,    0,     12000, 24000, 48000, 0,     0};
constexpr std::array<uint32_t, 32> kBitRates = {32000,   56000,   64000,   96000,   112000,  128000,  192000,  224000,
                                                256000,  320000,  384000,  448000,  512000,  576000,  640000,  768000,
                                                960000,  1024000, 1152000, 1280000, 1344000, 1408000, 1411200, 1472000,
                                                1536000, 1920000, 2048000, 3072000, 3840000, 0,       0,       0};

}  // namespace

std::optional<FrameHeader> ParseFrameHeader(std::span<const uint8_t> data) {
    if (data.size() < kHeaderBytes) return std::nullopt;
    BitReader bits(data.first(kHeaderBytes));
    if (bits.Read(32) != kSyncWord) return std::nullopt;
    bits.Skip(7);  // FTYPE, SHORT, CPF

    FrameHeader header;
    // The field counts blocks of 32 samples, less one: 15 gives 512 samples.
    header.samplesPerFrame = (bits.Read(7) + 1) * 32;
    header.frameBytes = bits.Read(14) + 1;
    const uint32_t amode = bits.Read(6);
    // AMODE has 6 bits but the table only 16 entries, so codes from 16 up must not index it.
    header.fullBandChannels = amode < kChannels.size() ? kChannels[amode] : 0;
    header.sampleRate = kSampleRates[bits.Read(4)];
    if (header.sampleRate == 0) return std::nullopt;
    header.bitRate = kBitRates[bits.Read(5)];
    bits.Skip(10);  // the flags between RATE and LFF
    const uint32_t lff = bits.Read(2);
    // Codes 0 and 3 both count as no LFE channel.
    header.hasLfe = lff == 1 || lff == 2;
    return header;
}

}  // namespace qre::dts
