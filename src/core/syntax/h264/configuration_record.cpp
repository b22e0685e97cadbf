/*
 * Converts the AVC decoder configuration record between bytes and a struct, in both directions.
 * After a few fixed bytes come two lists, SPS then PPS, each a count followed by units with a
 * 16-bit length, and one helper per direction serves both lists.
 */
#include "core/syntax/h264/configuration_record.h"

#include "bitstream/bit_reader.h"

namespace qre::h264 {
namespace {

using UnitList = std::vector<std::vector<uint8_t>>;

// Empty units are dropped, so the list can end up shorter than `count`. The final overrun test
// also catches a record that ends before the count itself, where the loop may not run at all.
bool ReadUnits(BitReader& bits, uint32_t count, UnitList& units) {
    for (uint32_t i = 0; i < count; ++i) {
        const size_t length = bits.Read(16);
        const auto rest = bits.RemainingBytes();
        if (length > rest.size()) return false;
        if (length > 0) units.emplace_back(rest.data(), rest.data() + length);
        bits.Skip(8 * length);
    }
    return !bits.Overrun();
}

void AppendUnits(const UnitList& units, std::vector<uint8_t>& bytes) {
    for (const auto& unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit.size() >> 8));
        bytes.push_back(static_cast<uint8_t>(unit.size()));
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    }
}

}  // namespace

std::optional<ConfigurationRecord> ParseConfigurationRecord(std::span<const uint8_t> bytes) {
    BitReader bits(bytes);
    ConfigurationRecord record;
    bits.Skip(8);  // configurationVersion
    record.profile = bits.Read(8);
    record.compatibility = bits.Read(8);
    record.level = bits.Read(8);
    // The low two bits hold the size less one, so 0xFF gives 4.
    record.lengthSize = static_cast<int>(bits.Read(8) & 3) + 1;
    if (!ReadUnits(bits, bits.Read(8) & 0x1F, record.sps)) return std::nullopt;
    if (!ReadUnits(bits, bits.Read(8), record.pps)) return std::nullopt;
    return record;
}

std::vector<uint8_t> WriteConfigurationRecord(const ConfigurationRecord& record) {
    constexpr uint8_t kVersion = 1;
    std::vector<uint8_t> bytes = {kVersion, record.profile, record.compatibility, record.level};
    bytes.push_back(static_cast<uint8_t>(0xFC | (record.lengthSize - 1)));
    // The count shares its byte with three set bits: one SPS gives 0xE1, and a count over 31 would
    // spill into them.
    bytes.push_back(static_cast<uint8_t>(0xE0 | record.sps.size()));
    AppendUnits(record.sps, bytes);
    bytes.push_back(static_cast<uint8_t>(record.pps.size()));
    AppendUnits(record.pps, bytes);
    return bytes;
}

}  // namespace qre::h264
