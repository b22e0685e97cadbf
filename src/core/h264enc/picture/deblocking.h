// The deblocking filter (H.264 8.7) over a whole reconstructed frame or field.
#pragma once

#include <memory>

#include "core/h264enc/coding/picture_context.h"

namespace qre::h264::enc {

/// Filters as the picture's slice header says. Rows of macroblocks run side by side, each a little behind the last.
template <class Sample>
void DeblockPicture(const PictureContext& picture, const PictureView<Sample>& samples);

/// Filters one row of macroblocks (of pairs in an adaptive frame) at a time, each after the row above it. Both
/// arguments must outlive it.
template <class Sample>
class RowDeblocker {
public:
    RowDeblocker(const PictureContext& picture, const PictureView<Sample>& samples);
    ~RowDeblocker();

    /// 8.7: a row changes up to 3 luma rows and 1 chroma row of the row above it, and none below it.
    static constexpr int kLumaRowsChangedAbove = 3;
    static constexpr int kChromaRowsChangedAbove = 1;

    int RowCount() const { return rowCount_; }
    void DeblockRow(int y) const;

private:
    class Filter;

    std::unique_ptr<const Filter> filter_;
    int rowCount_;
};

}  // namespace qre::h264::enc
