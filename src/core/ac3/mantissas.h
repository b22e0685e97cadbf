// From the mantissas of a block to the coefficients of its channels: dither, decoupling and rematrixing
// (A/52, 7.3-7.5).
#pragma once

#include "core/ac3/audio_block.h"

namespace qre::ac3 {

struct alignas(32) Coefficients : std::array<float, kBins> {};
inline constexpr int kLfeChannel = kMaxFullBand;
/// The full-band channels in the order of the stream, and the LFE at `kLfeChannel`.
using BlockCoefficients = std::array<Coefficients, kMaxFullBand + 1>;

/// `outputMode` is the acmod of the output, or 0; `ditherState` carries the generator from block to block.
void DecodeMantissas(const Bsi& bsi, const AudioBlock& block, uint32_t outputMode, BitReader& bits,
                     int16_t& ditherState, BlockCoefficients& out);

}  // namespace qre::ac3
