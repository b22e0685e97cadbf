// What the analysis of a channel hands to the quantiser.
#pragma once

#include "core/aac/encoder/channel_stream.h"
#include "core/syntax/perceptual/threshold_adjustment.h"

namespace qre::aac::encoder {

/// Lines and bands are laid out as in the channel's `AACChannelStream`.
struct ChannelPsyResult {
    Frame spectrum{};
    PerBand<perceptual::Band> bands;

    std::span<perceptual::Band> BandsOf(const AACChannelStream& stream) {
        return std::span(bands).first(stream.BandCount());
    }
};

}  // namespace qre::aac::encoder
