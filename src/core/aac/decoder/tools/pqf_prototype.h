// The prototype of the polyphase quadrature filter of the SSR object type (ISO/IEC 14496-3, 4.6.12.3.4).
#pragma once

#include <array>

namespace qre::aac {

inline constexpr int kPqfTaps = 96;

/// The first half; the second is its mirror image.
extern const std::array<float, kPqfTaps / 2> kPqfPrototype;

}  // namespace qre::aac
