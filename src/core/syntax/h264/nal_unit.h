// H.264 NAL units, and how byte streams (Annex B) and MP4 samples (ISO/IEC 14496-15) are cut into them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qre::h264 {

/// Table 7-1.
enum class NalType : uint8_t {
    Unspecified = 0,
    Slice = 1,
    PartitionA = 2,
    PartitionB = 3,
    PartitionC = 4,
    IdrSlice = 5,
    Sei = 6,
    Sps = 7,
    Pps = 8,
    AccessUnitDelimiter = 9,
    EndOfSequence = 10,
    EndOfStream = 11,
    Filler = 12,
    SpsExtension = 13,
    Prefix = 14,
    SubsetSps = 15,
    AuxiliarySlice = 19,
};

/// A view of one unit, from its header byte on, with the emulation prevention bytes still in it. It is never empty.
struct NalUnit {
    std::span<const uint8_t> bytes;

    NalType Type() const { return static_cast<NalType>(bytes[0] & 0x1F); }
    int RefIdc() const { return bytes[0] >> 5 & 3; }
    /// Whether this is a whole slice of a primary picture.
    bool IsSlice() const { return Type() == NalType::Slice || Type() == NalType::IdrSlice; }
    /// What follows the header byte, without emulation prevention.
    std::vector<uint8_t> Rbsp() const;
};

/// Takes the next unit off the front of the byte stream `data`, whose end also ends its last unit. Bytes before the
/// first start code, empty units and the zeros after a unit are dropped. `data` is left at the next 00 00 01, or empty.
std::optional<NalUnit> TakeAnnexBUnit(std::span<const uint8_t>& data);

/// Takes the next unit off the front of a sample in which each has a big-endian length of `lengthSize` (1 to 4) bytes.
/// Empty units are dropped, and one that claims more than is left gets what is left.
std::optional<NalUnit> TakeLengthPrefixedUnit(std::span<const uint8_t>& data, int lengthSize);

/// Appends to `units` the units of one that a length gave, cut at each start code in it: some writers leave the
/// start codes of a byte stream between the units of a sample, and a 00 00 01 cannot occur inside a unit (7.4.1).
void AppendUnitsCutAtStartCodes(std::span<const uint8_t> unit, std::vector<NalUnit>& units);

}  // namespace qre::h264
