// The factors with which coefficients become levels, and levels the scaled coefficients of H.264 8.5.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

#include "primitives/h264/forward_transform.h"

namespace qre::h264::enc {

/// Groups the raster positions of a block whose basis functions have the same norm: 3 classes of 4x4, 6 of 8x8.
template <int kCount>
constexpr int PositionClass(int position) {
    if constexpr (kCount == 16) return (position & 1) + (position >> 2 & 1);
    constexpr std::array<std::array<uint8_t, 4>, 4> kClasses = {
        {{0, 1, 3, 1}, {1, 2, 4, 2}, {3, 4, 5, 4}, {1, 2, 4, 2}}};
    return kClasses[position >> 3 & 3][position & 3];
}

template <int kCount>
struct BlockQuantiser : primitives::h264::Quantiser<kCount> {
    std::array<int32_t, kCount> scale{};  ///< In scan order; for 8x8 blocks in 64ths.
    int qp = 0;

    /// 8.5.12.1, 8.5.13.
    int Dequantise(int scanPosition, int level) const {
        return kCount == 16 ? level * scale[scanPosition]
                            : static_cast<int>((int64_t{level} * scale[scanPosition] + 32) >> 6);
    }
};

struct QuantiserSettings {
    int qp = 0;          ///< QP'Y or QP'C.
    bool intra = false;  ///< Rounds up from two thirds of a step instead of five sixths.
    bool fieldScan = false;
    bool lossless = false;
};

BlockQuantiser<16> MakeQuantiser4x4(const QuantiserSettings& settings, bool withoutDc = false);
BlockQuantiser<64> MakeQuantiser8x8(const QuantiserSettings& settings, const std::array<uint8_t, 64>& weights);

/// For the Hadamard-transformed DC coefficients of Intra_16x16 luma and of chroma.
class DcQuantiser {
public:
    DcQuantiser() = default;
    /// `extraShift` takes out the gain of the transform.
    DcQuantiser(int qp, bool intra, int extraShift);

    int Quantise(int coefficient) const {
        const int magnitude = static_cast<int>((std::abs(coefficient) * factor_ + rounding_) >> shift_);
        return coefficient < 0 ? -magnitude : magnitude;
    }

    /// 8.5.10, 8.5.11.2: for a matrix of `kCount` values, after the inverse transform.
    template <int kCount>
    int Dequantise(int value) const {
        return static_cast<int>(kCount == 4 ? value * scale_ >> 5 : (value * scale_ + 32) >> 6);
    }

private:
    int64_t factor_ = 0;
    int shift_ = 0;
    int64_t rounding_ = 0;
    int64_t scale_ = 0;
};

}  // namespace qre::h264::enc
