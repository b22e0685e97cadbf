/*
 * Spells out a speaker mask by walking its set bits from the lowest up; an empty mask gives an
 * empty string.
 */
#include "core/syntax/speaker_sets.h"

#include <array>
#include <bit>

namespace qre {

std::string SpeakerNames(uint32_t mask) {
    // WAVE_FORMAT_EXTENSIBLE's speakers, bit by bit, before those above the sides.
    constexpr std::array<const char*, 18> kNames = {"FL", "FR", "FC", "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                                    "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    std::string names;
    // `rest & (rest - 1)` clears the lowest set bit, so 0x107 visits bits 0, 1, 2 and 8.
    for (uint32_t rest = mask; rest != 0; rest &= rest - 1) {
        const auto bit = static_cast<size_t>(std::countr_zero(rest));
        if (!names.empty()) names += ' ';
        names += bit < kNames.size() ? kNames[bit] : "bit " + std::to_string(bit);
    }
    return names;
}

}  // namespace qre
