// The geometry of the slanted and the planar intra modes, which the plain and the vector kernels share.
#pragma once

#include "primitives/h264/intra_prediction.h"

namespace primitives::h264 {

/// The edge of a block of `kSize` samples each way as one line: up the left side, through the corner, and along the top
/// and top right. Each end is repeated once.
template <int kSize>
struct IntraEdgeLayout {
    static constexpr int kCornerIndex = kSize + 1;
    static constexpr int kLength = 3 * kSize + 3;
    static constexpr int Left(int y) { return kCornerIndex - 1 - y; }
    static constexpr int Top(int x) { return kCornerIndex + 1 + x; }
};

/// A predicted sample: the (1, 2, 1) mean around `index` of the edge, or the mean of that sample and the next.
struct EdgeTap {
    int index;
    bool threeTap;
};

/// H.264 8.3.1.2.4 to 8.3.1.2.9 and 8.3.2.2.5 to 8.3.2.2.10.
template <int kSize>
constexpr EdgeTap DirectionalTap(int mode, int x, int y) {
    using Edge = IntraEdgeLayout<kSize>;
    const bool oddX = x % 2 != 0;
    const bool oddY = y % 2 != 0;
    switch (mode) {
        case kDiagonalDownLeft: return {Edge::Top(x + y + 1), true};
        case kDiagonalDownRight: return {Edge::kCornerIndex + x - y, true};
        case kVerticalRight:
            if (2 * x - y < -1) return {Edge::Left(y - 2 * x - 2), true};
            return {Edge::Top(x - y / 2 - 1), oddY};
        case kHorizontalDown:
            if (2 * y - x < -1) return {Edge::Top(x - 2 * y - 2), true};
            return {Edge::Left(y - x / 2 - (oddX ? 1 : 0)), oddX};
        case kVerticalLeft: return {Edge::Top(x + y / 2 + (oddY ? 1 : 0)), oddY};
        default:
            if (x + 2 * y > 2 * kSize - 3) return {0, false};
            return {Edge::Left(y + x / 2 + 1), oddX};
    }
}

/// In 32nds of a sample value, with the rounding in `origin`.
struct IntraPlane {
    int origin;
    int slopeX;
    int slopeY;
};

/// 8.3.3.4 and 8.3.4.4. Static, so that each instruction set has a copy of its own.
template <int kWidth, int kHeight, class Sample>
static IntraPlane FitIntraPlane(const Sample* block, ptrdiff_t stride) {
    const auto slope = [](const Sample* edge, ptrdiff_t step, int length) {
        const int centre = length / 2 - 1;
        int moment = 0;
        for (int i = 1; i <= length / 2; ++i) moment += i * (edge[(centre + i) * step] - edge[(centre - i) * step]);
        return ((length == 16 ? 5 : 34) * moment + 32) >> 6;
    };
    const int slopeX = slope(block - stride, 1, kWidth);
    const int slopeY = slope(block - 1, stride, kHeight);
    const int centre = 16 * (block[(kHeight - 1) * stride - 1] + block[kWidth - 1 - stride] + 1);
    return {centre - (kWidth / 2 - 1) * slopeX - (kHeight / 2 - 1) * slopeY, slopeX, slopeY};
}

}  // namespace primitives::h264
