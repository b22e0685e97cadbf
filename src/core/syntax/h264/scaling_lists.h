// H.264 7.3.2.1.1.1 and 7.4.2.1.1: the weights of the quantiser, as parameter sets send them and as they apply.
#pragma once

#include <array>
#include <cstdint>

#include "core/syntax/h264/syntax_reader.h"

namespace qre::h264 {

/// Weights in raster order.
struct ScalingLists {
    std::array<std::array<uint8_t, 16>, 6> block4x4{};  ///< Intra Y, Cb, Cr, then inter Y, Cb, Cr.
    std::array<std::array<uint8_t, 64>, 2> block8x8{};  ///< Intra Y, inter Y.

    bool operator==(const ScalingLists&) const = default;
};

/// The lists that one parameter set carries.
struct ScalingMatrix {
    std::array<bool, 8> present{};
    ScalingLists lists;

    bool operator==(const ScalingMatrix&) const = default;
};

/// Reads `count` optional lists. Those after the eighth, which only 4:4:4 has, are dropped.
ScalingMatrix ReadScalingMatrix(SyntaxReader& reader, int count);

ScalingLists FlatScalingLists();
ScalingLists DefaultScalingLists();

/// Table 7-2: fills in the lists that `matrix` lacks. Rule A falls back on the default lists, rule B on the SPS's.
ScalingLists CompleteScalingLists(const ScalingMatrix& matrix, const ScalingLists& fallBack);

}  // namespace qre::h264
