/*
 * Assigns a speaker bit to each channel of a stream, from a channel configuration or from a
 * program's element lists, and goes back from a speaker mask to a configuration. Both builders
 * append channels with their speakers and end in SortBySpeaker, which puts them in PCM order or,
 * when the speakers are not distinct, clears them all. The two searches rebuild the layouts of
 * configurations 1 to 7 and compare their masks, so they follow any change to
 * BuildLayoutFromConfig.
 */
#include "core/syntax/aac/speaker_layout.h"

#include <algorithm>
#include <bit>

#include "core/syntax/speaker_sets.h"

namespace qre::aac {
namespace {

using namespace speaker;

// Isolates the lowest set bit, which is the left speaker in each pair constant: 0x30 gives 0x10. A
// pair of 0 gives 0 here and in RightOf.
uint32_t LeftOf(uint32_t pair) {
    return pair & (0U - pair);
}

uint32_t RightOf(uint32_t pair) {
    return pair - LeftOf(pair);
}

// The number of bits in the mask equals the number of channels only if each channel has a speaker
// and no two share one. Two LFEs, for example, set one bit between them; then the order of
// insertion stays, so the builders must append front, side, back, LFE.
void SortBySpeaker(SpeakerLayout& layout) {
    if (std::popcount(SpeakerMask(layout)) == std::ssize(layout)) {
        std::ranges::sort(layout, {}, &PlacedChannel::speaker);
        return;
    }
    for (PlacedChannel& channel : layout) channel.speaker = 0;
}

// The front, side or back channels of a program. Single channels pair up; of an odd number the first stays alone.
struct SpeakerGroup {
    std::optional<PlacedChannel> lone;
    std::vector<PlacedChannel> paired;

    explicit SpeakerGroup(std::span<const ProgramConfig::ChannelElement> elements) {
        // The lone channel is taken out only when the singles are odd in number, so `paired`
        // always has an even size and its entries alternate between left and right.
        const bool hasLone = std::ranges::count(elements, false, &ProgramConfig::ChannelElement::isPair) % 2 != 0;
        for (const auto& element : elements) {
            if (element.isPair) {
                paired.push_back({ElementType::CPE, element.tag, 0});
                paired.push_back({ElementType::CPE, element.tag, 1});
            } else if (hasLone && !lone) {
                lone = PlacedChannel{ElementType::SCE, element.tag};
            } else {
                paired.push_back({ElementType::SCE, element.tag});
            }
        }
    }

    void PlaceLone(uint32_t speaker, SpeakerLayout& layout) const {
        if (!lone) return;
        layout.push_back(*lone);
        layout.back().speaker = speaker;
    }

    // Pairs are listed from the front centre towards the back; `last` is the pair that a group of one stands for.
    void PlacePairs(uint32_t beforeLast, uint32_t last, SpeakerLayout& layout) const {
        // With four entries the first two get `beforeLast` and the other two `last`. With six, the
        // first four share `beforeLast`, and SortBySpeaker then clears the layout.
        for (size_t i = 0; i < paired.size(); ++i) {
            const uint32_t pair = i + 2 >= paired.size() ? last : beforeLast;
            layout.push_back(paired[i]);
            layout.back().speaker = i % 2 == 0 ? LeftOf(pair) : RightOf(pair);
        }
    }
};

}  // namespace

SpeakerLayout BuildLayoutFromConfig(int channelConfiguration) {
    const uint32_t mask = MpegChannelLayout(ChannelCountOfConfiguration(channelConfiguration));
    SpeakerLayout layout;
    int singles = 0;
    for (const uint32_t centre : {kFrontCentre, kBackCentre}) {
        if (mask & centre) layout.push_back({ElementType::SCE, singles++, 0, centre});
    }
    int pairs = 0;
    for (const uint32_t pair : {kFrontPair, kSidePair, kBackPair}) {
        if (!(mask & pair)) continue;
        layout.push_back({ElementType::CPE, pairs, 0, LeftOf(pair)});
        // The number advances only here, after both channels of the pair have used it. In
        // configuration 7 the front, side and back pairs become CPE 0, 1 and 2.
        layout.push_back({ElementType::CPE, pairs++, 1, RightOf(pair)});
    }
    if (mask & kLowFrequency) layout.push_back({ElementType::LFE, 0, 0, kLowFrequency});
    SortBySpeaker(layout);
    return layout;
}

SpeakerLayout BuildLayoutFromPce(const ProgramConfig& program) {
    const SpeakerGroup front(program.front);
    const SpeakerGroup side(program.side);
    const SpeakerGroup back(program.back);

    SpeakerLayout layout;
    front.PlaceLone(kFrontCentre, layout);
    front.PlacePairs(kInnerFrontPair, kFrontPair, layout);
    // There is no side centre speaker, but some encoders list the low-frequency channel as one.
    side.PlaceLone(kLowFrequency, layout);
    // A second side pair has no speakers of its own; its 0 makes SortBySpeaker clear the whole
    // layout.
    side.PlacePairs(0, kSidePair, layout);
    // Of two back pairs the first feeds the sides, so a 7.1 program listed that way gets the mask
    // of configuration 7, 0x63F.
    back.PlacePairs(kSidePair, kBackPair, layout);
    back.PlaceLone(kBackCentre, layout);
    for (const int tag : program.lfeTags) layout.push_back({ElementType::LFE, tag, 0, kLowFrequency});
    SortBySpeaker(layout);
    return layout;
}

uint32_t SpeakerMask(std::span<const PlacedChannel> layout) {
    uint32_t mask = 0;
    for (const PlacedChannel& channel : layout) mask |= channel.speaker;
    return mask;
}

int ConfigurationOfSpeakers(uint32_t mask) {
    // Moving the side pair to the back keeps the order of the channels, since both pairs follow the LFE.
    if ((mask & kSidePair) == kSidePair && (mask & kBackPair) == 0 && (mask & kBackCentre) == 0) {
        // With 5.1 on the sides, 0x60F becomes 0x03F, which is configuration 6. A back centre
        // rules this out, because its bit lies between those of the back and side pairs and the
        // order would change.
        mask = (mask & ~kSidePair) | kBackPair;
    }
    for (int configuration = 1; configuration <= 7; ++configuration) {
        if (SpeakerMask(BuildLayoutFromConfig(configuration)) == mask) return configuration;
    }
    return 0;
}

// Channel counts rise with the configuration number, so the first match is the smallest. If
// configuration 5 (0x037) is found for a mask with sides but no back pair, the result is 0x607.
uint32_t SmallestConfigurationHolding(uint32_t mask) {
    for (int configuration = 1; configuration <= 7; ++configuration) {
        const uint32_t speakers = SpeakerMask(BuildLayoutFromConfig(configuration));
        if (!HoldsSpeakers(speakers, mask)) continue;
        const bool sidesForSurround = (mask & kSidePair) == kSidePair && (mask & kBackPair) == 0;
        if (sidesForSurround && (speakers & kSidePair) == 0) return (speakers & ~kBackPair) | kSidePair;
        return speakers;
    }
    return 0;
}

}  // namespace qre::aac
