// The constant tables of Audio Lossless Coding (ISO/IEC 14496-3, subpart 11).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qre::aac::als {

struct BgmcModel {
    std::span<const uint16_t> frequencies;  ///< cumulative, falling from 16384 to 0
    std::array<uint8_t, 6> escapeSymbols;   ///< by delta
};

/// By sx.
extern const std::array<BgmcModel, 16> kBgmcModels;

struct ParcorCode {
    int8_t offset;
    uint8_t riceParameter;
};

/// For the first 20 coefficients, by coef_table.
extern const std::array<std::array<ParcorCode, 20>, 3> kParcorCodes;

/// In units of 1/128.
extern const std::array<uint8_t, 16> kLtpCentreGains;
extern const std::array<int16_t, 32> kChannelWeights;

extern const std::array<int16_t, 32> kLmsOrders;
extern const std::array<uint8_t, 32> kLmsSteps;

}  // namespace qre::aac::als
