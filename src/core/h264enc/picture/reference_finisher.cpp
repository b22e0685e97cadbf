/*
 * Carries a picture through deblocking, border filling and half-sample interpolation while its
 * macroblock rows are still arriving. `RowsCoded` deblocks up to the row before the newest and
 * tells `Advance` how many sample rows can no longer change; `Finish` deblocks the rest and passes
 * the full heights. The progress counters persist between calls, so a call does only the work that
 * has newly become possible.
 */
#include "core/h264enc/picture/reference_finisher.h"

#include <algorithm>

namespace qre::h264::enc {

template <class Sample>
ReferenceFinisher<Sample>::ReferenceFinisher(const PictureContext& picture, ReferencePlanes<Sample>& planes)
    : planes_(planes), deblocker_(picture, planes.View()) {}

template <class Sample>
void ReferenceFinisher<Sample>::RowsCoded(int rows) {
    // The row below the last coded one predicts from its unfiltered samples.
    for (; deblockedRows_ < rows - 1; ++deblockedRows_) deblocker_.DeblockRow(deblockedRows_);
    // Filtering the next row changes the lowest samples of the last filtered one.
    const int chromaRows = planes_.Format().ChromaRows();
    Advance(std::max(0, 16 * deblockedRows_ - RowDeblocker<Sample>::kLumaRowsChangedAbove),
            std::max(0, chromaRows * deblockedRows_ - RowDeblocker<Sample>::kChromaRowsChangedAbove), false);
}

template <class Sample>
void ReferenceFinisher<Sample>::Finish() {
    for (; deblockedRows_ < deblocker_.RowCount(); ++deblockedRows_) deblocker_.DeblockRow(deblockedRows_);
    Advance(planes_.Format().height, planes_.Format().ChromaHeight(), true);
}

template <class Sample>
void ReferenceFinisher<Sample>::Advance(int lumaRows, int chromaRows, bool isComplete) {
    using Planes = ReferencePlanes<Sample>;
    const PictureFormat& format = planes_.Format();
    // The border above is copied from the top of the picture, so it waits until those rows have
    // their sides; `finalRows` still being 0 makes it happen once.
    const auto extend = [&](int plane, int& finalRows, int rows) {
        if (rows <= finalRows) return;
        planes_.ExtendRows(plane, finalRows, rows);
        if (finalRows == 0) planes_.ExtendVertically(plane, true);
        finalRows = rows;
    };
    extend(0, finalLumaRows_, lumaRows);
    if (isComplete) planes_.ExtendVertically(0, false);
    for (int plane = 1; format.chromaFormat != 0 && plane < 3; ++plane) {
        // A copy, since both planes start at the same row; advancing the member here would make
        // the second plane skip its rows.
        int finalRows = finalChromaRows_;
        extend(plane, finalRows, chromaRows);
        if (isComplete) planes_.ExtendVertically(plane, false);
    }
    finalChromaRows_ = std::max(finalChromaRows_, chromaRows);

    // The rows that interpolation may read: the final ones, with the border above them once there are any.
    const int readableRows = isComplete           ? format.height + Planes::kBorder
                             : finalLumaRows_ > 0 ? finalLumaRows_
                                                  : -Planes::kBorder;
    // Interpolation reads rows below the one it makes, so the end stays that far short of the
    // readable rows.
    const int end =
        std::min(format.height + Planes::kHalfSampleBorder, readableRows - Planes::kInterpolationReachAfter);
    if (end <= nextHalfSampleRow_) return;
    planes_.InterpolateRows(nextHalfSampleRow_, end);
    nextHalfSampleRow_ = end;
}

template class ReferenceFinisher<uint8_t>;
template class ReferenceFinisher<uint16_t>;

}  // namespace qre::h264::enc
