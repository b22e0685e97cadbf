// The header of an Audio Data Transport Stream frame (ISO/IEC 14496-3, 1.A.2.2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "core/syntax/aac/constants.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac {

/// Bytes of the fixed and the variable header together, without the error check that may follow.
inline constexpr int kAdtsHeaderSize = 7;
inline constexpr int kAdtsMaxFrameLength = 8191;
/// The value of `bufferFullness` in a stream of variable bit rate.
inline constexpr int kAdtsVariableRate = 0x7FF;

/// The fields that are the same in every frame of a stream.
struct AdtsFixedHeader {
    int id = 0;  ///< 0 MPEG-4, 1 MPEG-2
    int layer = 0;
    bool protectionAbsent = true;
    int profile = 0;
    int samplingFrequencyIndex = 0;
    bool privateBit = false;
    int channelConfiguration = 0;
    bool originalCopy = false;
    bool home = false;
};

struct AdtsVariableHeader {
    bool copyrightIdentificationBit = false;
    bool copyrightIdentificationStart = false;
    int frameLength = 0;  ///< bytes, the header included
    int bufferFullness = 0;
    int rawDataBlocks = 1;  ///< number_of_raw_data_blocks_in_frame + 1
};

struct AdtsHeader {
    AdtsFixedHeader fixed;
    AdtsVariableHeader variable;

    /// Bytes before the first raw_data_block. A protected frame adds the positions of its further blocks and a CRC.
    int Size() const { return kAdtsHeaderSize + (fixed.protectionAbsent ? 0 : 2 * variable.rawDataBlocks); }
};

/// False when the syncword is missing or the data end early.
[[nodiscard]] bool DecodeAdtsFixedHeader(BitReader& bits, AdtsFixedHeader& header);

/// False when the data end early. The CRC word is left unread.
[[nodiscard]] bool DecodeAdtsVariableHeader(BitReader& bits, AdtsVariableHeader& header);

/// Both headers from the start of `data`. No field but the syncword is judged.
std::optional<AdtsHeader> ParseAdtsHeader(std::span<const uint8_t> data);

/// The program_config_element with which the first raw_data_block of the frame at the start of `data` opens: where
/// encoders describe a stream of channel_configuration 0. Empty when the block opens with another element, or when
/// the element is not all in `data` or in the frame.
std::optional<ProgramConfig> ReadLeadingProgramConfig(std::span<const uint8_t> data);

/// Writes the `kAdtsHeaderSize` bytes of both headers.
void EncodeAdtsHeader(BitWriter& bits, const AdtsHeader& header);

/// `ObjectType::Null` for the profile that MPEG-2 reserves.
ObjectType AdtsProfileToObjectType(const AdtsFixedHeader& header);

}  // namespace qre::aac
