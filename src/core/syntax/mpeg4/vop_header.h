// The header of a video object plane of MPEG-4 Visual (ISO/IEC 14496-2, 6.2.5).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre::mpeg4 {

/// The displacement of one warping point of a sprite.
struct WarpingVector {
    int32_t du = 0;
    int32_t dv = 0;
};
using SpriteTrajectory = std::array<WarpingVector, 4>;

struct VopHeader {
    VopType type = VopType::I;
    uint32_t moduloTimeBase = 0;  ///< Whole seconds since the time base.
    uint32_t timeIncrement = 0;
    bool coded = false;  ///< The fields below are sent for a coded VOP only.
    bool roundingType = false;
    uint32_t intraDcVlcThreshold = 0;
    bool topFieldFirst = false;
    bool alternateVerticalScan = false;
    SpriteTrajectory trajectory{};
    int32_t brightnessChangeFactor = 0;
    uint32_t quant = 0;
    uint32_t fcodeForward = 1;
    uint32_t fcodeBackward = 1;
};

/// Reads sprite_trajectory() for the sprite's number of warping points.
[[nodiscard]] Status ReadSpriteTrajectory(BitReader& bits, const SpriteParameters& sprite, SpriteTrajectory& out);

/// Passes over vop_id and its companions; false without the marker bit behind them.
[[nodiscard]] bool SkipNewpredIds(BitReader& bits, const VideoObjectLayer& layer);

/// Reads from just after the start code to the first macroblock. InvalidStream for damaged syntax.
[[nodiscard]] Status ReadVopHeader(BitReader& bits, const VideoObjectLayer& layer, VopHeader& out);

/// A plane's header as far as its time.
struct VopTime {
    bool bidirectional = false;
    uint32_t moduloTimeBase = 0;
    uint32_t timeIncrement = 0;
};

/// The time of the first VOP in `plane`, whose layer sends vop_time_increment in `incrementBits`; nothing if there is
/// no VOP or its header is damaged.
std::optional<VopTime> ReadVopTime(std::span<const uint8_t> plane, int incrementBits);

/// 6.2.4: the seconds of a group of VOPs' time_code, from just after its start code; nothing if it is damaged.
std::optional<uint32_t> ReadGroupSeconds(std::span<const uint8_t> group);

}  // namespace qre::mpeg4
