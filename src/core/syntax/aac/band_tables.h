// How AAC divides the frequency content into scale-factor bands at each sampling rate, and how many of them its tools
// cover.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qre::aac {

/// The bands of one window length.
struct BandTable {
    std::span<const uint16_t> offsets;  ///< band b holds the lines from offsets[b] up to offsets[b + 1]
    int tnsBands = 0;                   ///< TNS_MAX_BANDS
    int ssrTnsBands = 0;                ///< the same for the SSR object type

    int Count() const { return static_cast<int>(offsets.size()) - 1; }
};

struct BandTables {
    BandTable longWindow;
    BandTable shortWindow;
    int predictionBands = 0;  ///< PRED_SFB_MAX
};

/// The tables for frames of 1024 samples. 7350 Hz, index 12, shares those of 8000 Hz.
const BandTables& BandTablesOfRate(int samplingFrequencyIndex);

/// MAX_LTP_LONG_SFB: the bands that long-term prediction may cover.
inline constexpr int kMaxLtpBands = 40;

/// The gain that each value of ltp_coef stands for.
inline constexpr std::array kLtpGains = {0.570829F, 0.696616F, 0.813004F, 0.911304F,
                                         0.984900F, 1.067894F, 1.194601F, 1.369533F};

}  // namespace qre::aac
