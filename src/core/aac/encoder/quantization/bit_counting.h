// Prices a quantised spectrum, and finds the codebooks and sections with which it is shortest.
#pragma once

#include "core/aac/encoder/channel_stream.h"

namespace qre::aac::encoder {

/// Sets the stream's codebooks and returns the bits of its section_data and spectral_data. `largest` has the largest
/// magnitude in each band.
int CountSpectralBits(const PerBand<int>& largest, AACChannelStream& stream);

}  // namespace qre::aac::encoder
