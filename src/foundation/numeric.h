// Rounding to decimals, and an absolute value that cannot wrap.
#pragma once

#include <cmath>
#include <concepts>

#include "foundation/exceptions.h"

namespace dazud {

/// Halves round away from zero.
template <std::floating_point Real>
Real roundDecimals(Real value, int32_t decimals) {
    const Real scale = std::pow(Real{10}, static_cast<Real>(decimals));
    return std::trunc((value * scale * 10 + std::copysign(Real{5}, value)) / 10) / scale;
}

inline int32_t absolute(int32_t value) {
    if (value == INT32_MIN) throw OverflowException(u"Value is too small.");
    return std::abs(value);
}

}  // namespace dazud
