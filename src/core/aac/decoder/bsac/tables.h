// The probability models of bit-sliced arithmetic coding (ISO/IEC 14496-3, 4.A.5).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qre::aac::bsac {

inline constexpr int kProbabilityBits = 14;
inline constexpr int kCertainty = 1 << kProbabilityBits;

/// Falling cumulative frequencies: symbol k owns the interval from entry k up to entry k - 1, or to `kCertainty`.
using Model = std::span<const uint16_t>;

extern const Model kFirstBandInfoModel;
extern const Model kMidSideModel;
extern const Model kStereoInfoModel;
extern const Model kNoiseFlagModel;
extern const Model kNoiseModeModel;
extern const Model kNoiseEnergyModel;
/// The first is empty: nothing is coded with it.
extern const std::array<Model, 8> kScaleFactorModels;

struct BandInfoType {
    int maxBits = 0;
    int largestFirst = 0;  ///< cband_si of a group's first coding band
    int largestLater = 0;
    Model model;
};

/// By cband_si_type.
extern const std::array<BandInfoType, 32> kBandInfoTypes;

/// The probability that a bit is 0, by how far its plane lies below the band's top one.
struct SliceProbabilities {
    std::array<const uint16_t*, 4> ofZeroLine;     ///< from depth 0, then by `kZeroContexts`
    std::array<const uint16_t*, 4> ofNonZeroLine;  ///< from depth 1, then by the line's higher bits minus 1, up to 15
};

struct CodingBand {
    int topPlane = 0;  ///< planes count from 1
    const SliceProbabilities* probabilities = nullptr;
};

/// By cband_si.
extern const std::array<CodingBand, 23> kCodingBands;

/// For a line in a unit of four. The first index has a bit for each line that is non-zero in the higher planes, the
/// first line on top. The second is a 1 followed by this plane's bits of the unit's earlier lines, minus 1.
extern const std::array<std::array<uint8_t, 15>, 16> kZeroContexts;

}  // namespace qre::aac::bsac
