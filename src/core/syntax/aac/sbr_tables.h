// The constant tables of spectral band replication (ISO/IEC 14496-3, 4.A.6).
#pragma once

#include <array>
#include <span>

#include "bitstream/vlc.h"

namespace qre::aac {

/// The codes of one kind of value. The middle word of each book stands for a difference of 0.
struct SbrCodebooks {
    std::span<const CodeWord> time;
    std::span<const CodeWord> frequency;
    int startBits = 0;  ///< width of the first value when coding along frequency
};

/// `coarse` selects steps of 3 dB in place of 1.5 dB; `balance` the second channel of a coupled pair.
SbrCodebooks SbrEnvelopeCodebooks(bool coarse, bool balance);
SbrCodebooks SbrNoiseCodebooks(bool balance);

/// The prototype of the 64-band QMF bank. The 32-band banks take every second coefficient.
extern const std::array<float, 640> kSbrQmfWindow;

/// Real and imaginary parts.
extern const std::array<std::array<float, 2>, 512> kSbrNoiseTable;

}  // namespace qre::aac
