// Quantises one channel of a layer III granule: a step for each band from its allowed noise, scale factors from the
// differences between the steps, and then the global step that meets the bit budget.
#pragma once

#include "core/mpegaudio/encoder/layer3_setup.h"

namespace qre::mpegaudio {

struct BitLimits {
    int floor = 0;    ///< reached if a finer step can do it
    int ceiling = 0;  ///< never passed
};

/// Completes the granule's side information, scale factors and values. Returns the perceptual entropy that was coded:
/// the sum over the bands of width x log10(energy / noise).
float QuantizeChannel(const Layer3Setup& setup, BitLimits limits, GranuleWork& granule);

}  // namespace qre::mpegaudio
