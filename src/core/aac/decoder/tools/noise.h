// Perceptual noise substitution (ISO/IEC 14496-3, 4.6.13).
#pragma once

#include <cstdint>

#include "core/aac/decoder/tools/spectrum.h"

namespace qre::aac {

/// One generator serves all channels of a stream.
class NoiseGenerator {
public:
    /// Fills each noise band of each window with noise of the coded energy.
    void Substitute(const IcsInfo& info, const CodedSpectrum& coded, Frame& spectrum);

private:
    uint32_t state_ = 0;
};

}  // namespace qre::aac
