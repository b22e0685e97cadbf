/*
 * Works out motion vectors from others that are already known. `AnchorMotionOf` reduces a
 * macroblock to at most two vectors, through `DominantVectorOf` where it has four, and
 * `SetDirectVectors` scales such a result into forward and backward vectors for `site.current`.
 * The chroma and limiting helpers work on single vectors in quarter samples.
 */
#include "core/syntax/vc1/derived_vectors.h"

#include <bit>

#include "core/syntax/vc1/vector_prediction.h"

namespace qre::vc1 {
namespace {

// Without the largest and the smallest, the middle two remain, and their mean is cut toward zero:
// 1, 2, 5, 9 gives 7 / 2 = 3.
int MedianOfFour(int a, int b, int c, int d) {
    return (a + b + c + d - std::max({a, b, c, d}) - std::min({a, b, c, d})) / 2;
}

// `factor` counts in 256ths. The half-sample form rounds to even results: 10 at factor 128 becomes
// 4 there and 5 otherwise.
MotionVector ScaleForDirect(MotionVector vector, int factor, bool halfSample) {
    const auto scale = [=](int value) {
        return halfSample ? 2 * ((value * factor + 255) >> 9) : (value * factor + 128) >> 8;
    };
    return {scale(vector.x), scale(vector.y)};
}

}  // namespace

DominantVector DominantVectorOf(const Macroblock& macroblock, Direction direction) {
    // It takes three opposite blocks to win, so two against two stays with the same parity.
    const bool opposite = std::popcount<uint8_t>(macroblock.oppositeBlocks[direction] & kAllLumaBlocks) > 2;
    std::array<MotionVector, kLumaBlocks> chosen;
    int count = 0;
    for (int block = 0; block < kLumaBlocks; ++block) {
        if (macroblock.IsIntra(block) || macroblock.IsOpposite(direction, block) != opposite) continue;
        chosen[count++] = macroblock.vectors[direction][block];
    }
    const auto& [a, b, c, d] = chosen;
    switch (count) {
        case 4: return {{MedianOfFour(a.x, b.x, c.x, d.x), MedianOfFour(a.y, b.y, c.y, d.y)}, opposite};
        case 3: return {Median(a, b, c), opposite};
        case 2: return {{(a.x + b.x) / 2, (a.y + b.y) / 2}, opposite};
        default: return {};
    }
}

MotionVector FieldChromaVectorOf(MotionVector luma) {
    static constexpr std::array<uint8_t, 16> kRounded = {0, 0, 1, 2, 4, 4, 5, 6, 2, 2, 3, 8, 6, 6, 7, 12};
    // The shift rounds down and the mask is never negative, so negative vectors index the table
    // properly: -3 splits into -1 and 13, which gives -8 + 6 = -2.
    return {ChromaVectorOf(luma).x, (luma.y >> 4) * 8 + kRounded[luma.y & 15]};
}

MotionVector LimitToPicture(MotionVector vector, const MacroblockSite& site, int size) {
    const auto limit = [size](int value, int index, int count) {
        // Only the whole samples are clamped. With size 8 at index 0, -50 is -13 samples and 2
        // quarters, and becomes 4 * -8 + 2 = -30.
        return 4 * std::clamp(value >> 2, -size * (index + 1), size * (count - index)) + (value & 3);
    };
    return {limit(vector.x, site.column, site.columns), limit(vector.y, site.row, site.rows)};
}

AnchorMotion AnchorMotionOf(const Macroblock& macroblock, FrameCoding coding) {
    const auto& vectors = macroblock.vectors[kForward];
    // Entries 0 and 2 are the first blocks of the upper and lower pairs, which is where
    // `SetDirectVectors` puts the top and bottom field's vectors.
    if (coding == FrameCoding::InterlacedFrame || macroblock.motion != MotionType::FourVectors) {
        return {{vectors[0], vectors[2]}, macroblock.IsOpposite(kForward, 0)};
    }
    const DominantVector dominant = DominantVectorOf(macroblock, kForward);
    return {{dominant.vector, dominant.vector}, dominant.opposite};
}

void SetDirectVectors(const MacroblockSite& site, const AnchorMotion& anchor, const PictureHeader& picture,
                      Profile profile) {
    Macroblock& macroblock = *site.current;
    // The limit applies to the anchor's vector before scaling; `PullBack` below acts on the scaled
    // one.
    const MotionVector source =
        profile == Profile::Advanced ? anchor.vectors[0] : LimitToPicture(anchor.vectors[0], site, 8);
    for (const Direction direction : {kForward, kBackward}) {
        // The two factors lie 256 apart, one whole vector: at 128, a source of 10 gives 5 forward
        // and -5 backward when not in half samples.
        const int factor = direction == kForward ? picture.scaleFactor : picture.scaleFactor - 256;
        MotionVector vector = ScaleForDirect(source, factor, picture.IsHalfSample());
        if (picture.coding == FrameCoding::Progressive) vector = PullBack(vector, site);
        macroblock.SetVector(direction, vector, anchor.opposite);
        if (!macroblock.HasFieldVectors()) continue;
        const MotionVector bottom = ScaleForDirect(anchor.vectors[1], factor, false);
        macroblock.vectors[direction] = {vector, vector, bottom, bottom};
    }
}

}  // namespace qre::vc1
