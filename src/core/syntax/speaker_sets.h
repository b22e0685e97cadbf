// Comparing and naming sets of speakers, for codecs whose layouts are fixed.
#pragma once

#include <cstdint>
#include <string>

#include "core/syntax/channel_layout.h"

namespace qre {

/// The speakers of `mask` as players abbreviate them, in the order of their bits: "FL FR FC BC".
std::string SpeakerNames(uint32_t mask);

/// True when `layout` has a speaker for every channel of `mask`, its own or a side pair standing for a back pair that
/// either lacks (the surround pair, which encoders and players place at the sides or the back alike).
constexpr bool HoldsSpeakers(uint32_t layout, uint32_t mask) {
    using namespace speaker;
    const auto surroundAsBack = [](uint32_t speakers) {
        const bool sidesOnly = (speakers & kSidePair) == kSidePair && (speakers & kBackPair) == 0;
        return sidesOnly ? (speakers & ~kSidePair) | kBackPair : speakers;
    };
    return (mask & ~layout) == 0 || (surroundAsBack(mask) & ~surroundAsBack(layout)) == 0;
}

}  // namespace qre
