// Inverse quantisation (ISO/IEC 13818-2, 7.4; ISO/IEC 11172-2, 2.4.4), for the decoder and the encoder's references.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qre::mpeg2 {

/// The coefficient of a level of `magnitude`, other than an intra DC. `step` is the weight times quantiser_scale.
inline int Dequantise(int magnitude, bool negative, int step, bool intra, bool mpeg1) {
    int value = (2 * magnitude + (intra ? 0 : 1)) * step >> 5;
    if (mpeg1 && value != 0) value = (value - 1) | 1;
    const int sign = -static_cast<int>(negative);
    return (std::min(value, 2047 - sign) ^ sign) - sign;
}

/// 7.4.4: makes the sum of the coefficients odd.
inline void ControlMismatch(int16_t* block, int sum) {
    block[63] = static_cast<int16_t>(block[63] ^ (~sum & 1));
}

}  // namespace qre::mpeg2
