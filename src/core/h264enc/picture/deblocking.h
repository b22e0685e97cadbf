// The deblocking filter (H.264 8.7) over a whole reconstructed frame or field.
#pragma once

#include <memory>

#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// Filters as the picture's slice header says. Rows of macroblocks run side by side, each a little behind the last.
template <class Sample>
void DeblockPicture(const PictureContext& picture, const PictureView<Sample>& samples);

/// The same row by row, on the caller's thread, for a frame or field picture whose slices are done one by one. Rows are
/// filtered in order; a row's slices and those of the row above must be complete.
template <class Sample>
class RowDeblocker {
public:
    /// Both must outlive it.
    RowDeblocker(const PictureContext& picture, const PictureView<Sample>& samples);
    ~RowDeblocker();

    void DeblockRow(int y) const;

private:
    struct Filter;
    std::unique_ptr<const Filter> filter_;
};

}  // namespace qre::h264::enc
