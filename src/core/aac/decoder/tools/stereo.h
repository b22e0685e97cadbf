// The joint coding of a channel pair: mid/side and intensity stereo (ISO/IEC 14496-3, 4.6.8.1 and 4.6.8.2).
#pragma once

#include "core/aac/decoder/tools/spectrum.h"

namespace qre::aac {

struct StereoMask {
    /// ms_mask_present
    enum class Mode { Off, ByBand, AllBands, Reserved };

    Mode mode = Mode::Off;
    PerBand<bool> used{};  ///< ms_used, with `Mode::ByBand`

    bool Covers(int slot) const { return mode == Mode::AllBands || (mode == Mode::ByBand && used[slot]); }
};

/// A pair in the midst of its reconstruction.
struct StereoSpectra {
    const IcsInfo& info;
    const StereoMask& mask;
    const CodedSpectrum& codedLeft;
    const CodedSpectrum& codedRight;
    Frame& left;
    Frame& right;
};

[[nodiscard]] bool DecodeStereoMask(BitReader& bits, const IcsInfo& info, StereoMask& mask);

/// Where the mask covers a band that is noise in both channels, the right channel repeats the left one's noise.
void DecodeMidSide(const StereoSpectra& pair);

void DecodeIntensityStereo(const StereoSpectra& pair);

}  // namespace qre::aac
