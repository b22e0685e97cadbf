/*
 * Reads a coupling channel with its targets and gains, and adds it, scaled, to a target. The gain
 * lists come after the channel's own stream and are read with its bands and codebooks, so that
 * stream must be decoded first. The point decides how it is applied: band by band to the spectrum
 * before or after TNS, or with one gain to the samples after the filter bank.
 */
#include "core/aac/decoder/coupling.h"

#include <cmath>

namespace qre::aac {
namespace {

// Returns the number of gain lists.
int DecodeTargets(BitReader& bits, CouplingElement& element) {
    element.targetCount = 0;
    int lists = 0;
    for (int elementsLeft = bits.Read(3) + 1; elementsLeft > 0; --elementsLeft) {
        const ElementType type = bits.ReadFlag() ? ElementType::CPE : ElementType::SCE;
        const int tag = bits.Read(4);
        // A single channel takes one list. A pair with both flags takes lists n and n + 1, with
        // one flag just list n for that channel, and with neither both channels share n. Eight
        // pairs thus fill at most 16 targets and 16 lists.
        const bool left = type == ElementType::SCE || bits.ReadFlag();
        const bool right = type == ElementType::CPE && bits.ReadFlag();

        // A pair of which neither channel is named has one list for both.
        if (left || !right) element.targets[element.targetCount++] = {type, tag, 0, lists};
        if (left && right) ++lists;
        if (right || !left) element.targets[element.targetCount++] = {type, tag, 1, lists};
        ++lists;
    }
    return lists;
}

struct GainCoding {
    bool hasSign = false;
    int scale = 0;  // gain_element_scale: steps of 2^(1/8), 2^(1/4), 2^(1/2) or 2

    // With scale 1, 4 steps give 2^(-4 * 2 / 8) = 0.5, so positive steps attenuate.
    float Gain(int steps) const { return std::exp2(static_cast<float>(-steps * (1 << scale)) / 8); }
    float SignedGain(int value) const {
        if (!hasSign) return Gain(value);
        // The lowest bit is the sign: 5 means -Gain(2).
        return (value & 1) != 0 ? -Gain(value >> 1) : Gain(value >> 1);
    }
};

void DecodeGainList(BitReader& bits, const CouplingElement& element, const GainCoding& coding, PerBand<float>& gains) {
    // After the filter bank no flag is read, since samples have no bands and one gain must do.
    if (element.point == CouplingElement::Point::AfterFilterBank || bits.ReadFlag()) {
        return gains.fill(coding.Gain(DecodeScaleFactorDifference(bits)));
    }
    const ChannelStream& stream = element.stream;
    PerBand<int16_t> values;
    DecodeScaleFactorData(bits, stream.info, stream.coded.codebooks, 0, stream.globalGain, values);
    stream.info.ForEachBand([&](const Band& band) { gains[band.slot] = coding.SignedGain(values[band.slot]); });
}

}  // namespace

bool DecodeCouplingChannelElement(BitReader& bits, const StreamFormat& format, CouplingElement& element) {
    using enum CouplingElement::Point;
    bits.Skip(4);  // element_instance_tag
    const bool independentlySwitched = bits.ReadFlag();
    const int lists = DecodeTargets(bits, element);
    const bool afterTns = bits.ReadFlag();
    // The TNS flag is read in either case but has no effect on an independently switched channel.
    element.point = independentlySwitched ? AfterFilterBank : afterTns ? AfterTns : BeforeTns;
    GainCoding coding;
    coding.hasSign = bits.ReadFlag();
    coding.scale = bits.Read(2);
    if (!DecodeIndividualChannelStream(bits, format, false, element.stream)) return false;

    // List 0 is not transmitted and has gain 1.
    element.gainLists[0].fill(1);
    for (int list = 1; list < lists; ++list) DecodeGainList(bits, element, coding, element.gainLists[list]);
    return true;
}

void ApplyCouplingSpectral(const CouplingElement& element, int gainList, const Frame& source, Frame& target) {
    element.stream.info.ForEachBand([&](const Band& band) {
        if (element.stream.coded.codebooks[band.slot] == kZeroCodebook) return;
        const float gain = element.gainLists[gainList][band.slot];
        for (int k = band.start; k < band.start + band.width; ++k) target[k] += gain * source[k];
    });
}

void ApplyCouplingTime(const CouplingElement& element, int gainList, const float* source, float* target) {
    const float gain = element.gainLists[gainList][0];
    for (int n = 0; n < kFrameLength; ++n) target[n] += gain * source[n];
}

}  // namespace qre::aac
