// Vectors that are not sent but follow from others: those of chroma (SMPTE 421M 8.3.5.4) and of direct mode (8.4.5.4).
#pragma once

#include "core/syntax/vc1/picture_header.h"

namespace qre::vc1 {

struct DominantVector {
    MotionVector vector;
    bool opposite = false;  ///< Fields: it refers to the other parity.
};

/// The luma vector that stands for a four-vector macroblock of a progressive picture or a field: the median or mean of
/// its inter blocks that refer to the more common field. Zero if fewer than two blocks are inter.
DominantVector DominantVectorOf(const Macroblock& macroblock, Direction direction);

/// Halves a luma vector, rounding three quarters up.
constexpr MotionVector ChromaVectorOf(MotionVector luma) {
    const auto halve = [](int value) { return (value + ((value & 3) == 3 ? 1 : 0)) >> 1; };
    return {halve(luma.x), halve(luma.y)};
}

/// The same for a field vector of an interlaced frame, which must keep to its field (10.7.2.6).
MotionVector FieldChromaVectorOf(MotionVector luma);

/// FASTUVMC: quarter positions move toward zero.
constexpr MotionVector RoundToHalfSamples(MotionVector chroma) {
    return {chroma.x / 2 * 2, chroma.y / 2 * 2};
}

/// The simple and main profiles' limit on how far a vector leads out of the picture, for a macroblock of `size` samples
/// a side (8.3.6.5). The fraction stays.
MotionVector LimitToPicture(MotionVector vector, const MacroblockSite& site, int size);

/// What a macroblock of a reference picture leaves for direct mode; all zero if it is intra or its picture is skipped.
struct AnchorMotion {
    std::array<MotionVector, 2> vectors{};  ///< They differ only in interlaced frames: for the top and bottom field.
    bool opposite = false;
};

AnchorMotion AnchorMotionOf(const Macroblock& macroblock, FrameCoding coding);

/// Gives the current macroblock the vectors of direct mode, in both directions.
void SetDirectVectors(const MacroblockSite& site, const AnchorMotion& anchor, const PictureHeader& picture,
                      Profile profile);

}  // namespace qre::vc1
