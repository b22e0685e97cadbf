// How much each channel counts in each downmix, for the coupling adjustment that a skip field can carry.
#pragma once

#include <cstdint>

namespace qre::ac3 {

struct CouplingWeight {
    uint32_t outputMode;
    uint32_t acmod;
    float weight;
    float withoutSurround;  ///< for surmixlev 2
    uint32_t channels;      ///< bit n for channel n
};

/// What is not listed has the weight 0.
inline constexpr CouplingWeight kCouplingWeights[] = {
    // clang-format off
    {0, 3, 0.611282F, 0.611282F, 0b00111}, {0, 4, 0.633795F, 0.958144F, 0b00111}, {0, 5, 0.805288F, 0.98448F, 0b01111},
    {0, 6, 0.811531F, 1.0F, 0b01111}, {0, 7, 0.889881F, 1.0F, 0b11111}, {1, 2, 1.0F, 1.0F, 0b00011},
    {1, 3, 1.0F, 1.0F, 0b00111}, {1, 4, 1.0F, 1.0F, 0b00111}, {1, 5, 1.0F, 1.0F, 0b01111}, {1, 6, 1.0F, 1.0F, 0b01111},
    {1, 7, 1.0F, 1.0F, 0b11111}, {2, 3, 0.577852F, 0.577852F, 0b00111}, {2, 4, 0.511944F, 0.0F, 0b00111},
    {2, 5, 0.731344F, 0.577852F, 0b01111}, {2, 6, 0.474093F, 0.0F, 0b01111}, {2, 7, 0.670906F, 0.577852F, 0b11111},
    {3, 4, 0.511944F, 0.0F, 0b00111}, {3, 5, 0.404238F, 0.0F, 0b01101}, {3, 6, 0.474093F, 0.0F, 0b01111},
    {3, 7, 0.408953F, 0.0F, 0b11101}, {4, 3, 0.577852F, 0.577852F, 0b00111}, {4, 5, 0.472722F, 0.577852F, 0b00111},
    {4, 6, 0.525907F, 1.0F, 0b01100}, {4, 7, 0.432121F, 0.607919F, 0b11111}, {5, 6, 0.525907F, 1.0F, 0b01100},
    {5, 7, 0.453469F, 0.637986F, 0b11000}, {6, 3, 0.577852F, 0.577852F, 0b00111}, {6, 5, 0.472722F, 0.577852F, 0b00111},
    {6, 7, 0.410774F, 0.577852F, 0b00111},
    // clang-format on
};

}  // namespace qre::ac3
