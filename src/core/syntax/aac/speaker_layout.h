// Which speaker each channel of an AAC stream feeds, and so where it stands in interleaved PCM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/syntax/aac/constants.h"
#include "core/syntax/aac/program_config.h"

namespace qre::aac {

struct PlacedChannel {
    ElementType type = ElementType::SCE;
    /// Under a program configuration the element's instance tag; under a channel configuration its number among the
    /// frame's elements of the same type.
    int element = 0;
    int channelInElement = 0;  ///< 1 for the second channel of a pair
    uint32_t speaker = 0;      ///< its bit of the speaker mask
};

/// The channels in PCM order, which is ascending order of their speakers. Where the mask has no bit for one of them,
/// all speakers are 0 and the order is front, side, back, LFE.
using SpeakerLayout = std::vector<PlacedChannel>;

/// Empty for configuration 0 and for the reserved ones. Configuration 7 is taken as encoders use it, with side and
/// back pairs, where the standard has a second front pair.
SpeakerLayout BuildLayoutFromConfig(int channelConfiguration);

SpeakerLayout BuildLayoutFromPce(const ProgramConfig& program);

uint32_t SpeakerMask(std::span<const PlacedChannel> layout);

/// The channel configuration (1 to 7) whose channels feed those speakers, in the same order; 0 when none does. As
/// encoders do, a side pair without a back pair stands for the surround pair of configurations 5 and 6.
int ConfigurationOfSpeakers(uint32_t mask);

/// The speakers of the channel configuration of fewest channels that has a speaker for each of `mask`'s (as
/// `HoldsSpeakers` takes them), its back pair made a side pair where `mask` has sides for surround; 0 when none has.
uint32_t SmallestConfigurationHolding(uint32_t mask);

}  // namespace qre::aac
