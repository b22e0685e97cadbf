// The SBR header and the tables of QMF subbands that follow from it (ISO/IEC 14496-3, 4.6.18.3.2 and 4.6.18.6.3).
#pragma once

#include <optional>
#include <vector>

namespace qre::aac::sbr {

inline constexpr int kSubbands = 64;
inline constexpr int kCoreSubbands = 32;
inline constexpr int kMaxNoiseBands = 5;

/// The fields of sbr_header whose change restarts the tool.
struct BandLayout {
    int startFrequency = 5;
    int stopFrequency = 0;
    int crossoverBand = 0;
    int frequencyScale = 2;
    bool alterScale = true;
    int noiseBands = 2;

    bool operator==(const BandLayout&) const = default;
};

struct Header {
    BandLayout layout;
    bool coarseAmplitudes = true;  ///< bs_amp_res: steps of 3 dB, not 1.5 dB
    int limiterBands = 2;
    int limiterGains = 2;
    bool interpolateFrequency = true;
    bool smoothingOff = true;  ///< bs_smoothing_mode
};

/// Rising subband numbers; band b reaches from entry b up to entry b + 1.
using Borders = std::vector<int>;

inline int BandCount(const Borders& borders) {
    return static_cast<int>(borders.size()) - 1;
}

/// A run of low subbands that is copied up. The targets follow one another from the first SBR subband.
struct Patch {
    int source = 0;
    int width = 0;
};

struct FrequencyTables {
    Borders master;
    Borders high;
    Borders low;
    Borders noise;
    Borders limiter;
    std::vector<Patch> patches;

    int FirstSubband() const { return high.front(); }  ///< kx
    int EndSubband() const { return high.back(); }     ///< kx + M
    const Borders& Envelope(bool highResolution) const { return highResolution ? high : low; }
};

/// `rateIndex` is the sampling frequency index of the SBR rate, twice the core's. Empty for a rate below 16 kHz and for
/// a header that gives no valid tables.
std::optional<FrequencyTables> ComputeFrequencyTables(const Header& header, int rateIndex);

}  // namespace qre::aac::sbr
