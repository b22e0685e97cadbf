// The first pass over a P picture: the mode and the vectors of every macroblock.
#pragma once

#include "core/h263/encoder/params.h"

namespace qre::h263 {

/// What both passes know about the picture being coded.
struct PictureJob {
    const EncoderSetup& setup;
    EncoderFrames frames;
    MotionField& motion;    ///< A skipped macroblock is not `coded`; an intra one is `withoutMotion`.
    std::vector<int>& sad;  ///< Of each inter macroblock's luma, in raster order.
    int quant;
    int rounding;

    /// The first row that the prediction of vectors and coefficients in `row` may use.
    int TopRow(int row) const;
    int& SadOf(Vector mb) const { return sad[mb.y * frames.source.Columns() + mb.x]; }
};

/// Fills the job's `motion` and `sad`. False as soon as the picture has too many intra macroblocks.
bool DecideModes(const PictureJob& job);

}  // namespace qre::h263
