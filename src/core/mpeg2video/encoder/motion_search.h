// The encoder's block-matching motion search.
#pragma once

#include "core/mpeg2video/encoder/picture_job.h"

namespace qre::mpeg2 {

/// A luma block 16 samples wide, and where to look for it.
struct SearchArea {
    BlockView source;
    BlockView reference;  ///< The block at the zero vector.
    int height;           ///< 8 or 16.
    Vector lowest;        ///< The window, which holds the zero vector.
    Vector highest;
    std::array<Vector, 3> candidates;
};

struct Match {
    Vector vector;
    std::array<int, 4> variances{};  ///< Of the residual's 8x8 blocks.
    std::array<int, 4> means{};      ///< Eight times the mean difference.
    int cost = 0;                    ///< The sum of the variances.
};

enum class SearchPattern { SmallSteps, LargeSteps, Full, FullInWholeSamples };

/// The pattern that `MPEG2EncoderParams::searchMethod` gives a macroblock.
SearchPattern PatternOf(int method, int column, int row);

Match SearchMotion(const SearchArea& area, SearchPattern pattern);

/// Widens or narrows `range` to suit the vectors of the picture just coded.
void AdaptSearchRange(MPEG2EncoderParams::Range& range, std::span<const MacroblockInfo> macroblocks);

}  // namespace qre::mpeg2
