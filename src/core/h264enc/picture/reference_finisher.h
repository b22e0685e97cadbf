// Makes a coded picture fit to predict from while its lower rows are still being coded: each row of macroblocks is
// deblocked, given its borders and its half samples as soon as no macroblock below it reads it unfiltered, and while
// its samples are still in the cache.
#pragma once

#include "core/h264enc/picture/deblocking.h"

namespace qre::h264::enc {

/// For a picture that one slice codes in raster order, and that is not an adaptive frame. Both arguments must outlive
/// it. The result is that of `DeblockPicture` and `ReferencePlanes::InterpolateFrameHP`.
template <class Sample>
class ReferenceFinisher {
public:
    ReferenceFinisher(const PictureContext& picture, ReferencePlanes<Sample>& planes);

    /// The first `rows` rows of macroblocks are coded and reconstructed; the coder reads no row but the last of them.
    void RowsCoded(int rows);
    /// All rows are coded.
    void Finish();

private:
    // Fills borders and half samples as far as the full-sample rows above `lumaRows` and `chromaRows` are final.
    void Advance(int lumaRows, int chromaRows, bool isComplete);

    ReferencePlanes<Sample>& planes_;
    RowDeblocker<Sample> deblocker_;
    int deblockedRows_ = 0;
    int finalLumaRows_ = 0;  // With their side borders.
    int finalChromaRows_ = 0;
    int nextHalfSampleRow_ = -ReferencePlanes<Sample>::kHalfSampleBorder;
};

}  // namespace qre::h264::enc
