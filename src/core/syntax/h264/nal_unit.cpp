/*
 * Cuts byte streams and length-prefixed samples into views of NAL units. Each take function moves
 * the caller's span past what it used, so calling it until it returns nothing visits every unit;
 * the views own no memory and last only as long as the buffer.
 */
#include "core/syntax/h264/nal_unit.h"

#include <algorithm>

#include "bitstream/start_code.h"

namespace qre::h264 {

std::vector<uint8_t> NalUnit::Rbsp() const {
    std::vector<uint8_t> rbsp;
    RemoveEmulationPrevention(bytes.subspan(1), rbsp);
    return rbsp;
}

std::optional<NalUnit> TakeAnnexBUnit(std::span<const uint8_t>& data) {
    constexpr size_t kStartCodeSize = 3;
    data = data.subspan(FindStartCode(data));
    while (!data.empty()) {
        data = data.subspan(kStartCodeSize);
        // Without another start code, the unit runs to the end of the data.
        auto unit = data.first(FindStartCode(data));
        data = data.subspan(unit.size());
        while (!unit.empty() && unit.back() == 0) unit = unit.first(unit.size() - 1);
        if (!unit.empty()) return NalUnit{unit};
    }
    return std::nullopt;
}

std::optional<NalUnit> TakeLengthPrefixedUnit(std::span<const uint8_t>& data, int lengthSize) {
    while (data.size() > static_cast<size_t>(lengthSize)) {
        size_t length = 0;
        // The length is big-endian: the bytes 00 00 01 02 give 258.
        for (const uint8_t byte : data.first(lengthSize)) length = length << 8 | byte;
        data = data.subspan(lengthSize);
        const auto unit = data.first(std::min(length, data.size()));
        data = data.subspan(unit.size());
        if (!unit.empty()) return NalUnit{unit};
    }
    // What is left is too short for a length and a payload byte; emptying the span lets the caller
    // see that the sample is used up.
    data = data.last(0);
    return std::nullopt;
}

void AppendUnitsCutAtStartCodes(std::span<const uint8_t> unit, std::vector<NalUnit>& units) {
    // A unit with no start code in it is all head, and the loop below then adds nothing.
    auto head = unit.first(FindStartCode(unit));
    auto rest = unit.subspan(head.size());
    // The zeros before a start code belong to it (B.1.1), and a unit ends in a byte that is not 0.
    while (!head.empty() && head.back() == 0) head = head.first(head.size() - 1);
    if (!head.empty()) units.push_back({head});
    while (const auto next = TakeAnnexBUnit(rest)) units.push_back(*next);
}

}  // namespace qre::h264
