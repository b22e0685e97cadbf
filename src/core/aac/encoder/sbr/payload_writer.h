// Writes the SBR data of an element as an extension_payload (ISO/IEC 14496-3, 4.4.2.8). Channels are never coupled.
#pragma once

#include "core/aac/encoder/sbr/envelope.h"

namespace qre::aac::encoder {

/// What one channel sends in a frame.
struct SbrChannelFrame {
    FrameGrid grid;
    std::array<int, sbr::kMaxNoiseBands> inverseFilteringModes{};
    std::array<CodedValues, sbr::kMaxEnvelopes> envelopes;
    std::array<CodedValues, sbr::kMaxNoiseFloors> noiseFloors;
    Harmonics harmonics;
};

/// `channels` are one or two. The payload is left unaligned.
void EncodeSbrExtensionPayload(BitWriter& bits, const SbrSetup& setup, bool withHeader,
                               std::span<const SbrChannelFrame> channels);

}  // namespace qre::aac::encoder
