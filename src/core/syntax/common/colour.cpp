/*
 * Chooses the colour description to write, falling back on the picture's size and frame rate where
 * the source describes none.
 */
#include "core/syntax/common/colour.h"

#include <cmath>

namespace qre {

ColourDescription ImpliedColour(int width, int height, double frameRate) {
    constexpr int kLargestStandardWidth = 720;
    constexpr int kLargestStandardHeight = 576;
    if (width > kLargestStandardWidth || height > kLargestStandardHeight) {
        return {kColourBt709, kColourBt709, kColourBt709};
    }
    const bool rate625 = std::abs(frameRate - 25) < 0.01 || std::abs(frameRate - 50) < 0.01;
    // Height outranks frame rate: 480 lines at 25 frames a second still count as a 525-line
    // system.
    const bool lines625 = height == 576 || height == 288 || (height != 480 && height != 240 && rate625);
    if (lines625) return {kColourBt470Bg, kColourSmpte170M, kColourBt470Bg};
    return {kColourSmpte170M, kColourSmpte170M, kColourSmpte170M};
}

ColourDescription ColourToWrite(const VideoStreamInfo& info) {
    ColourDescription colour = info.colour;
    if (!colour.Described()) colour = ImpliedColour(info.width, info.height, info.frameRate);
    // Set last, since the fallback replaces the whole description, including the range.
    colour.fullRange = info.colour.fullRange;
    return colour;
}

}  // namespace qre
