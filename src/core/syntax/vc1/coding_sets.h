// The eight sets of codes for AC coefficients (SMPTE 421M 11.8).
#pragma once

#include <array>
#include <span>

#include "bitstream/vlc.h"

namespace qre::vc1 {

/// A sign bit follows the code word.
struct AcCode {
    CodeWord word;
    uint8_t last = 0;
    uint8_t run = 0;
    uint8_t level = 0;
};

struct CodingSet {
    std::span<const AcCode> codes;
    CodeWord escape;
    /// By LAST and run, the largest level that has a code: escape mode 1 adds it.
    std::array<std::array<uint8_t, 64>, 2> deltaLevel{};
    /// By LAST and level, the longest run that has a code: escape mode 2 adds one more than it.
    std::array<std::array<uint8_t, 64>, 2> deltaRun{};
};

/// High rate, high motion, mid rate and low motion: first the intra sets, then the inter sets.
inline constexpr size_t kCodingSetCount = 8;
extern const std::array<CodingSet, kCodingSetCount> kCodingSets;

/// The set that a TRANSACFRM or TRANSACFRM2 of `choice` selects. Only intra luma blocks use the intra sets.
constexpr int CodingSetIndex(bool intraLuma, int choice, int pqIndex) {
    const bool lowMotion = choice == 0 && pqIndex > 8;
    return (intraLuma ? 0 : 4) + (lowMotion ? 3 : choice);
}

}  // namespace qre::vc1
