// The motion of macroblocks, and the vectors that are derived from it (ISO/IEC 14496-2, 7.6 and 7.7.2).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/syntax/mpeg4/vop_header.h"

namespace qre::mpeg4 {

/// In half samples, or in quarter samples where the layer says so.
struct MotionVector {
    int16_t x = 0;
    int16_t y = 0;

    constexpr MotionVector() = default;
    constexpr MotionVector(int across, int down) : x(static_cast<int16_t>(across)), y(static_cast<int16_t>(down)) {}
    bool operator==(const MotionVector&) const = default;
    MotionVector operator+(MotionVector other) const { return {x + other.x, y + other.y}; }
    MotionVector operator-(MotionVector other) const { return {x - other.x, y - other.y}; }
};

enum class MotionMode : uint8_t { OneVector, FourVectors, Field, Global, Intra };

/// How a macroblock is predicted from one reference.
struct Motion {
    MotionMode mode = MotionMode::OneVector;
    bool notCoded = false;                    ///< Skipped in a P-VOP, and so in the B-VOPs before it.
    std::array<uint8_t, 2> fieldReference{};  ///< For the top and the bottom field: 1 selects the bottom field.
    std::array<MotionVector, 4> mv{};         ///< By luma block, whatever the mode.
    std::array<MotionVector, 2> fieldMv{};    ///< Vertically in field lines.

    static Motion Whole(MotionVector vector, MotionMode mode = MotionMode::OneVector) {
        return {.mode = mode, .mv = {vector, vector, vector, vector}};
    }
    static Motion Fields(std::array<MotionVector, 2> vectors, std::array<uint8_t, 2> references);
};

/// The place of a macroblock in its VOP.
struct Position {
    int column = 0;
    int row = 0;
    int index = 0;        ///< In raster order.
    int packetStart = 0;  ///< The index before which no macroblock serves as a predictor.

    void Advance(int mbWidth) {
        ++index;
        if (++column < mbWidth) return;
        column = 0;
        ++row;
    }
};

/// The motion of every macroblock of a VOP.
struct MotionField {
    MotionField() = default;
    MotionField(int width, int height)
        : mbWidth(width), mbHeight(height), records(static_cast<size_t>(width) * height) {}

    int Count() const { return mbWidth * mbHeight; }
    /// The length of macroblock_number.
    int NumberBits() const { return std::max(static_cast<int>(std::bit_width(records.size() - 1)), 1); }
    /// The macroblock rows in a group of blocks of the short header.
    int RowsInGob() const { return std::max(mbHeight / 18, 1); }
    /// 7.6.5: the predictor for a block, from its neighbours and from the blocks before it.
    MotionVector Predict(const Position& at, int block = 0) const;

    int mbWidth = 0;
    int mbHeight = 0;
    std::vector<Motion> records;
};

/// Table B-4: mb_type in a B-VOP, by the zeros that its code word begins with.
enum BidirectionalType { kDirect, kInterpolate, kBackward, kForward };

/// `direction` is 0 for forward and 1 for backward.
constexpr bool UsesDirection(BidirectionalType type, size_t direction) {
    return type != (direction == 0 ? kBackward : kForward);
}

/// The distances in time on which direct mode rests.
struct DirectTiming {
    int trb = 1;
    int trd = 2;
    int framePeriod = 1;
    bool topFieldFirst = false;
};

/// 7.6.9.5, 7.7.2.2: the forward and the backward motion of a direct macroblock.
std::array<Motion, 2> DeriveDirectMotion(const Motion& colocated, MotionVector delta, const DirectTiming& timing,
                                         bool quarterSample);

/// Halves a component, rounding to the half-sample position.
constexpr int HalveToHalfSample(int component) {
    return (component >> 1) | (component & 1);
}

/// 7.6.3: brings a vector or a difference into the range of `fcode`.
constexpr MotionVector Wrap(MotionVector vector, int fcode) {
    const int limit = 16 << fcode;
    return {((vector.x + limit) & (2 * limit - 1)) - limit, ((vector.y + limit) & (2 * limit - 1)) - limit};
}

/// The bits of resync_marker, which are zeros and a final one.
constexpr int ResyncMarkerLength(const VopHeader& vop) {
    if (vop.type == VopType::I) return 17;
    return 16 + static_cast<int>(vop.type == VopType::B ? std::max({vop.fcodeForward, vop.fcodeBackward, 2U})
                                                        : vop.fcodeForward);
}

}  // namespace qre::mpeg4
