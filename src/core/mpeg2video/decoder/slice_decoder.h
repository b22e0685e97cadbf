// The slice, macroblock and block layers of the decoder (ISO/IEC 13818-2, 6.2.4 to 6.2.6 and 7.2 to 7.6).
#pragma once

#include <span>

#include "core/mpeg2video/prediction.h"

namespace qre::mpeg2 {

/// The weighting matrices in force, each for luma and for chroma.
struct QuantMatrices {
    std::array<QuantMatrix, 2> intra{kDefaultIntraMatrix, kDefaultIntraMatrix};
    std::array<QuantMatrix, 2> nonIntra{kDefaultNonIntraMatrix, kDefaultNonIntraMatrix};
};

/// All that the headers say about a picture. The f_codes of MPEG-1 are in `coding` too.
struct PictureSyntax {
    bool mpeg1 = false;
    Geometry geometry;
    PictureHeader header;
    PictureCodingExtension coding;
    QuantMatrices matrices;
    /// Blocks with few coefficients go without mismatch control, and flat intra blocks are rounded down.
    bool sparseBlockShortcuts = true;
};

/// Decodes the slices at the start of `data` into `frame`, and advances `data` over them. False if any is damaged or
/// missing; the macroblocks of such a slice, and those that no slice reaches, are concealed, from the forward reference
/// if `referenced` (it holds a decoded picture), else from the decoded ones above and below them. The result does not
/// depend on `threads`.
bool DecodeSlices(std::span<const uint8_t>& data, const PictureSyntax& picture, const Predictor& predictor,
                  const Frame& frame, bool referenced, int threads);

}  // namespace qre::mpeg2
