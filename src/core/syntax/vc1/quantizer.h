// Step sizes and inverse quantisation (SMPTE 421M 8.1.3.3 and 8.1.3.8).
#pragma once

#include <array>
#include <cstdint>

namespace qre::vc1 {

inline constexpr int kMaxQuant = 31;

/// A macroblock's quantiser.
struct Quantizer {
    uint8_t quant = 1;      ///< MQUANT.
    bool halfStep = false;  ///< HALFQP, which counts only with the picture's own quantiser.

    constexpr int AcStep() const { return 2 * quant + (halfStep ? 1 : 0); }
    constexpr int DcStep() const { return quant < 4 ? 1 << quant : quant / 2 + 6; }
    /// What reconstruction adds to the magnitude of every AC coefficient but 0.
    constexpr int DeadZone(bool uniform) const { return uniform ? 0 : quant; }
    bool operator==(const Quantizer&) const = default;
};

/// PQUANT for a PQINDEX under the implicit quantiser (Table 36).
constexpr int ImplicitPquant(int pqIndex) {
    if (pqIndex <= 8) return pqIndex;
    return pqIndex <= 28 ? pqIndex - 3 : 2 * pqIndex - 31;
}

/// Turns a level of the step size `from` into one of the step size `to`, both 1 to 63, by way of DQScale.
inline int RescaleLevel(int level, int from, int to) {
    constexpr int kShift = 18;
    static constexpr auto kDqScale = [] {
        std::array<int32_t, 64> scale{};
        for (int step = 1; step < 64; ++step) scale[step] = ((1 << kShift) + step / 2) / step;
        return scale;
    }();
    return static_cast<int>((int64_t{level} * from * kDqScale[to] + (1 << (kShift - 1))) >> kShift);
}

}  // namespace qre::vc1
