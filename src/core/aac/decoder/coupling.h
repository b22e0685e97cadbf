// The coupling_channel_element (ISO/IEC 14496-3, 4.6.8.3): a channel that is added, scaled, to other channels.
#pragma once

#include "core/aac/decoder/channel_stream.h"

namespace qre::aac {

struct CouplingElement {
    enum class Point { BeforeTns, AfterTns, AfterFilterBank };

    struct Target {
        ElementType type = ElementType::SCE;
        int tag = 0;
        int channelInElement = 0;
        int gainList = 0;
    };

    /// Eight elements, each of which may be a pair.
    static constexpr int kMaxTargets = 16;

    Point point = Point::BeforeTns;
    int targetCount = 0;
    std::array<Target, kMaxTargets> targets;
    /// A list with one gain for all bands has it in every slot.
    std::array<PerBand<float>, kMaxTargets> gainLists{};
    ChannelStream stream;
};

[[nodiscard]] bool DecodeCouplingChannelElement(BitReader& bits, const StreamFormat& format, CouplingElement& element);

void ApplyCouplingSpectral(const CouplingElement& element, int gainList, const Frame& source, Frame& target);

/// Over one frame of samples.
void ApplyCouplingTime(const CouplingElement& element, int gainList, const float* source, float* target);

}  // namespace qre::aac
