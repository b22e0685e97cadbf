/*
 * Reads and writes the ADTS frame header and finds a program configuration at the start of a
 * frame's payload. The fixed and the variable part take 28 bits each, so only together do they
 * fill 7 whole bytes, and the variable part must be read from the same reader straight after the
 * fixed one. The encoder writes the fields in the order in which the two decoders read them.
 */
#include "core/syntax/aac/adts.h"

#include <algorithm>

namespace qre::aac {
namespace {

constexpr uint32_t kSyncword = 0xFFF;

}  // namespace

bool DecodeAdtsFixedHeader(BitReader& bits, AdtsFixedHeader& header) {
    // Without the syncword, 12 bits are consumed and `header` is untouched. When the data end
    // early, it may be partly overwritten, since the overrun is tested once, after all fields.
    if (bits.Read(12) != kSyncword) return false;
    header.id = bits.Read(1);
    header.layer = bits.Read(2);
    header.protectionAbsent = bits.ReadFlag();
    header.profile = bits.Read(2);
    header.samplingFrequencyIndex = bits.Read(4);
    header.privateBit = bits.ReadFlag();
    header.channelConfiguration = bits.Read(3);
    header.originalCopy = bits.ReadFlag();
    header.home = bits.ReadFlag();
    return !bits.Overrun();
}

bool DecodeAdtsVariableHeader(BitReader& bits, AdtsVariableHeader& header) {
    header.copyrightIdentificationBit = bits.ReadFlag();
    header.copyrightIdentificationStart = bits.ReadFlag();
    header.frameLength = bits.Read(13);
    header.bufferFullness = bits.Read(11);
    // Stored as the count less one, so 0 to 3 stand for 1 to 4 blocks.
    header.rawDataBlocks = bits.Read(2) + 1;
    return !bits.Overrun();
}

std::optional<AdtsHeader> ParseAdtsHeader(std::span<const uint8_t> data) {
    BitReader bits(data);
    AdtsHeader header;
    if (!DecodeAdtsFixedHeader(bits, header.fixed) || !DecodeAdtsVariableHeader(bits, header.variable)) {
        return std::nullopt;
    }
    return header;
}

std::optional<ProgramConfig> ReadLeadingProgramConfig(std::span<const uint8_t> data) {
    const std::optional<AdtsHeader> header = ParseAdtsHeader(data);
    if (!header) return std::nullopt;
    const size_t end = std::min<size_t>(data.size(), header->variable.frameLength);
    // A frame length of 7 or less leaves no payload; a protected frame with one block needs more
    // than 9. Without this test the subtraction below would wrap around.
    if (end <= static_cast<size_t>(header->Size())) return std::nullopt;

    // Ending the reader at the frame's end keeps the element from running on into the next frame.
    BitReader bits(data.subspan(header->Size(), end - header->Size()));
    if (static_cast<ElementType>(bits.Read(3)) != ElementType::PCE) return std::nullopt;
    ProgramConfig program;
    if (!DecodeProgramConfigElement(bits, program)) return std::nullopt;
    return program;
}

void EncodeAdtsHeader(BitWriter& bits, const AdtsHeader& header) {
    const auto& [fixed, variable] = header;
    bits.Write(kSyncword, 12);
    bits.Write(fixed.id, 1);
    bits.Write(fixed.layer, 2);
    bits.WriteFlag(fixed.protectionAbsent);
    bits.Write(fixed.profile, 2);
    bits.Write(fixed.samplingFrequencyIndex, 4);
    bits.WriteFlag(fixed.privateBit);
    bits.Write(fixed.channelConfiguration, 3);
    bits.WriteFlag(fixed.originalCopy);
    bits.WriteFlag(fixed.home);
    bits.WriteFlag(variable.copyrightIdentificationBit);
    bits.WriteFlag(variable.copyrightIdentificationStart);
    bits.Write(variable.frameLength, 13);
    bits.Write(variable.bufferFullness, 11);
    // `rawDataBlocks` must be 1 to 4 to fit the two bits. The CRC of a protected frame is left to
    // the caller.
    bits.Write(variable.rawDataBlocks - 1, 2);
}

ObjectType AdtsProfileToObjectType(const AdtsFixedHeader& header) {
    const bool reservedInMpeg2 = header.id == 1 && header.profile == 3;
    // Object types count from 1: profile 1 becomes 2, which is LC.
    return reservedInMpeg2 ? ObjectType::Null : static_cast<ObjectType>(header.profile + 1);
}

}  // namespace qre::aac
