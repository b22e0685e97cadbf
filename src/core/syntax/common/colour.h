// The colour description that an encoder writes: the source's, else the one that the picture's size implies.
#pragma once

#include "core/base/stream_info.h"

namespace qre {

/// ITU-T H.273 code points.
inline constexpr int kColourBt709 = 1;
inline constexpr int kColourBt470Bg = 5;    ///< Primaries and matrix of 625-line systems (BT.601 625).
inline constexpr int kColourSmpte170M = 6;  ///< Primaries, transfer and matrix of 525-line systems (BT.601 525).

/// What players assume for an untagged picture: BT.709 above standard definition, else BT.601 with the primaries
/// of 625-line systems for 576 or 288 lines or 25 and 50 frames a second, and those of 525-line systems otherwise.
ColourDescription ImpliedColour(int width, int height, double frameRate);

/// `info`'s own description where it gives one, else the one its size implies; the range is `info`'s.
ColourDescription ColourToWrite(const VideoStreamInfo& info);

}  // namespace qre
