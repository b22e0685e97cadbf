// The zigzag scan of an 8x8 block, which H.261, H.263, JPEG and the MPEG video standards share.
#pragma once

#include <array>
#include <cstdint>

namespace qre {

/// The 64 weights of a quantiser matrix, in raster order.
using QuantMatrix = std::array<uint8_t, 64>;

/// The raster index of each position of the zigzag scan (ISO/IEC 13818-2, Figure 7-2).
inline constexpr std::array<uint8_t, 64> kZigzagScan = [] {
    std::array<uint8_t, 64> scan{};
    size_t position = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        for (int step = 0; step <= diagonal; ++step) {
            const int row = diagonal % 2 == 1 ? step : diagonal - step;
            const int column = diagonal - row;
            if (row < 8 && column < 8) scan[position++] = static_cast<uint8_t>(row * 8 + column);
        }
    }
    return scan;
}();

}  // namespace qre
