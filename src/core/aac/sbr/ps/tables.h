// The constant tables of parametric stereo (ISO/IEC 14496-3, subpart 8).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "bitstream/vlc.h"

namespace qre::aac::ps {

inline constexpr int kMaxBands = 34;
inline constexpr int kHybridTaps = 13;

struct PsCodebooks {
    std::span<const CodeWord> frequency;
    std::span<const CodeWord> time;
    int lowest = 0;  ///< the difference that the first word stands for
};

extern const PsCodebooks kFineIidCodebooks;
extern const PsCodebooks kIidCodebooks;
extern const PsCodebooks kIccCodebooks;
extern const PsCodebooks kIpdCodebooks;
extern const PsCodebooks kOpdCodebooks;

/// The quantisation grids. Intensity indices are signed, with 0 in the middle.
extern const std::array<int8_t, 15> kIidDecibels;
extern const std::array<int8_t, 31> kFineIidDecibels;
extern const std::array<double, 8> kCoherences;

/// A QMF subband that is split further.
struct SplitBand {
    int outputs = 0;
    const float* prototype = nullptr;
};

struct HybridSubband {
    static constexpr int kCentreSteps = 24;

    int qmfBand = 0;
    int centre = 0;  ///< its frequency, in `kCentreSteps` to the QMF subband; below 0, phases are mirrored
    int output = 0;  ///< of the band's filter
    int mergedOutput = -1;
};

/// The hybrid subbands come first; the QMF subbands that are not split follow them.
struct PsBandConfig {
    int bands = 0;       ///< parameter bands
    int phaseBands = 0;  ///< those of them that may have phase differences
    std::span<const SplitBand> split;
    std::span<const HybridSubband> hybrid;
    std::span<const uint8_t> bandOf;  ///< by subband

    int SubbandCount() const { return static_cast<int>(bandOf.size()); }
    int SubbandOf(int qmfBand) const { return qmfBand + static_cast<int>(hybrid.size() - split.size()); }
};

extern const PsBandConfig kBands20;
extern const PsBandConfig kBands34;

/// A band of one resolution is the mean of these bands of the other.
struct BandSources {
    int count = 0;
    std::array<uint8_t, 4> bands{};
};

extern const std::array<BandSources, 34> kMap20To34;
extern const std::array<BandSources, 20> kMap34To20;

/// The bands of `config` from those of the other configuration.
inline std::span<const BandSources> MapTo(const PsBandConfig& config) {
    if (&config == &kBands34) return kMap20To34;
    return kMap34To20;
}

}  // namespace qre::aac::ps
