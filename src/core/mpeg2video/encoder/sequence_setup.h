// What the encoder derives from its settings: the sequence header's codes, profile and level, and search ranges.
#pragma once

#include <string>
#include <vector>

#include "core/mpeg2video/encoder/encoder_params.h"
#include "core/mpeg2video/frame.h"

namespace qre::mpeg2 {

/// The search range of each direction, for a P picture or for one of the B pictures between two anchors.
using MotionRanges = std::array<MPEG2EncoderParams::Range, 2>;

/// The smallest f_code whose vectors reach `range` samples.
constexpr int FCodeOf(int range) {
    int code = 1;
    while (code < 16 && 4 << code < range) ++code;
    return code;
}

struct SequenceSetup {
    MPEG2EncoderParams params;  ///< Within what the syntax and the level allow.
    bool mpeg1 = false;
    Geometry geometry;
    int aspectCode = 1;
    int frameRateCode = 0;
    int frameRateExtensionN = 0;
    int frameRateExtensionD = 0;
    int largestVbvBufferSize = 0;      ///< What the syntax and, for MPEG-2, the level allow, in units of 16384 bits.
    std::vector<MotionRanges> ranges;  ///< By distance from the earlier anchor; 0 is for P pictures.
    std::string refusal;               ///< Why `SetUpSequence` refused, naming the value and those taken.
};

/// Completes `setup` from its `params`. `InvalidParameter` for a size, a frame rate or a bit rate that the syntax
/// cannot carry, and for an MPEG-2 bit rate beyond the highest level's; `Failed` for a scalable profile. An unknown
/// frame rate (0) becomes 25 in MPEG-1 and 30 in MPEG-2.
Status SetUpSequence(SequenceSetup& setup);

}  // namespace qre::mpeg2
