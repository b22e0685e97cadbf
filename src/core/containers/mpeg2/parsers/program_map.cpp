/*
 * Turns the payload of a packet that starts a section, or a whole program stream map unit, into
 * plain records of programs and elementary streams. Both transport tables go through ParseSection,
 * which checks the framing and hands on the body alone, and their entry loops then read that body.
 * Reads past the end are not caught one by one: the reader remembers them, and the two map parsers
 * ask once at the end and drop the whole map.
 */
#include "core/containers/mpeg2/parsers/program_map.h"

#include <algorithm>

#include "bitstream/bit_reader.h"
#include "bitstream/byte_order.h"
#include "bitstream/crc.h"

namespace qre::mpeg2systems {
namespace {

using Bytes = std::span<const uint8_t>;

struct Section {
    uint16_t tableIdExtension = 0;
    int version = 0;
    Bytes body;  // Without the CRC.
};

// 2.4.4.10.
std::optional<Section> ParseSection(Bytes payload, uint8_t tableId) {
    constexpr size_t kFieldsAfterLength = 5;
    BitReader bits(payload);
    bits.Skip(8 * bits.Read(8));  // pointer_field
    if (bits.Read(8) != tableId) return std::nullopt;

    bits.Skip(4);
    const size_t length = bits.Read(12);
    // The length counts everything behind it, the CRC included: 13 means 5 bytes of fields, 4 of
    // entries and 4 of CRC. Checking it against the remaining bytes here keeps the cut for the
    // body below in range.
    if (bits.Overrun() || length < kFieldsAfterLength + kCrcSize || length > bits.RemainingBytes().size()) {
        return std::nullopt;
    }
    Section section;
    section.tableIdExtension = static_cast<uint16_t>(bits.Read(16));
    section.version = static_cast<int>(bits.Read(8) >> 1 & 31);
    if (bits.Read(16) != 0) return std::nullopt;  // section_number and last_section_number
    section.body = bits.RemainingBytes().first(length - kFieldsAfterLength - kCrcSize);
    return section;
}

uint16_t ReadPid(BitReader& bits) {
    return static_cast<uint16_t>(bits.Read(16) & kPidMask);
}

/// A 16-bit field whose low `lengthBits` are a length, and that many bytes; the reader overruns if they are not there.
std::vector<uint8_t> ReadCountedBytes(BitReader& bits, int lengthBits) {
    bits.Skip(16 - lengthBits);
    const size_t length = bits.Read(lengthBits);
    const Bytes rest = bits.RemainingBytes();
    bits.Skip(8 * length);
    // The copy is cut to what is left, so a caller learns of a short result from the reader's
    // Overrun().
    return {rest.data(), rest.data() + std::min(length, rest.size())};
}

}  // namespace

bool SectionCrcHolds(Bytes payload) {
    constexpr size_t kLengthEnd = 3;  // table_id and the 16 bits that end in section_length
    // The pointer_field must leave the section's start within the payload; one equal to size - 1
    // gives an empty section, which the next size check refuses.
    if (payload.empty() || payload[0] >= payload.size()) return false;
    const Bytes section = payload.subspan(1 + payload[0]);
    if (section.size() < kLengthEnd) return false;
    const size_t size = kLengthEnd + (LoadBigEndian<uint16_t>(&section[1]) & 0x0FFF);
    // Run over a section with its CRC_32 behind it, the CRC comes out as 0 when the two match.
    return size >= kLengthEnd + kCrcSize && size <= section.size() && Crc32(section.first(size)) == 0;
}

bool ProgramMap::SameLayoutAs(const ProgramMap& other) const {
    const auto same = [](const ElementaryStreamRecord& a, const ElementaryStreamRecord& b) {
        return a.codingType == b.codingType && a.id == b.id && a.descriptors.size() == b.descriptors.size();
    };
    return version == other.version && descriptors.size() == other.descriptors.size() &&
           std::ranges::equal(streams, other.streams, same);
}

std::optional<ProgramTable> ParseProgramAssociation(Bytes payload) {
    constexpr uint16_t kNetworkProgram = 0;
    const auto section = ParseSection(payload, kPatTableId);
    if (!section) return std::nullopt;

    ProgramTable table{section->version, section->tableIdExtension, {}};
    for (BitReader bits(section->body); bits.BitsLeft() >= 32;) {
        // Braces evaluate from left to right, which is what reads the number before the PID; the
        // maps below rely on it too.
        const ProgramTable::Program program{static_cast<uint16_t>(bits.Read(16)), ReadPid(bits)};
        if (program.number != kNetworkProgram) table.programs.push_back(program);
    }
    return table;
}

std::optional<ProgramMap> ParseProgramMap(Bytes payload) {
    constexpr int kEntryHeaderBits = 40;
    const auto section = ParseSection(payload, kPmtTableId);
    if (!section) return std::nullopt;

    BitReader bits(section->body);
    ProgramMap map{section->version, ReadPid(bits), ReadCountedBytes(bits, 12), {}};
    while (bits.BitsLeft() >= kEntryHeaderBits) {
        map.streams.push_back({static_cast<CodingType>(bits.Read(8)), ReadPid(bits), ReadCountedBytes(bits, 12)});
    }
    if (bits.Overrun()) return std::nullopt;
    return map;
}

std::optional<ProgramMap> ParseProgramStreamMap(Bytes unit) {
    constexpr IdRange kLengths{10, 1010};
    constexpr int kEntryHeaderBits = 32;
    // A unit shorter than its header wraps round to a huge value and falls outside the range as
    // well.
    if (!kLengths.Contains(static_cast<uint32_t>(unit.size() - kUnitHeaderSize))) return std::nullopt;

    BitReader bits(unit.subspan(kUnitHeaderSize));
    ProgramMap map;
    map.version = static_cast<int>(bits.Read(16) >> 8 & 31);
    map.descriptors = ReadCountedBytes(bits, 16);
    // Cut out by their own length, the entries end before the CRC, which the loop would otherwise
    // read as a stream.
    const std::vector<uint8_t> entries = ReadCountedBytes(bits, 16);
    if (bits.Overrun()) return std::nullopt;

    BitReader entry(entries);
    while (entry.BitsLeft() >= kEntryHeaderBits) {
        map.streams.push_back({static_cast<CodingType>(entry.Read(8)), static_cast<uint16_t>(entry.Read(8)),
                               ReadCountedBytes(entry, 16)});
    }
    if (entry.Overrun()) return std::nullopt;
    return map;
}

}  // namespace qre::mpeg2systems
