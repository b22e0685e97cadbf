// The inverse quantiser of H.263 6.2, which H.261 and the second method of MPEG-4 Visual share.
#pragma once

#include <algorithm>

namespace qre::h263 {

inline constexpr int kMaxQuant = 31;

constexpr int ClipCoefficient(int value) {
    return std::clamp(value, -2048, 2047);
}

/// The coefficient for a `level` other than 0.
constexpr int Dequantize(int level, int quant) {
    const int offset = (quant - 1) | 1;
    return ClipCoefficient(2 * quant * level + (level < 0 ? -offset : offset));
}

/// Table 15: the coefficient for an INTRADC code; 0 for the two forbidden codes.
constexpr int IntraDc(int code) {
    if (code == 128) return 0;
    return code == 255 ? 1024 : 8 * code;
}

}  // namespace qre::h263
