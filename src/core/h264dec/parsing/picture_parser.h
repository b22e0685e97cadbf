// Runs the slices of a picture through their parsers, and marks every macroblock that they leave out as missing.
#pragma once

#include "core/h264dec/parsing/slice_data_parser.h"

namespace qre::h264 {

class PictureParser {
public:
    /// Fills `rows`, which has an empty place for each, from `pool`.
    PictureParser(const H264DecoderFrameInfo& info, Pool<MacroblockRow>& pool, RowList& rows);

    /// Slice groups are spread over the picture, so they are parsed in one go.
    static bool CanStopBetweenRows(const H264DecoderFrameInfo& info) {
        return info.slices.front()->pps->sliceGroups.count == 1;
    }

    /// Completes the rows before `endRow`, for which it also reads the row of units that follows.
    void ParseRowsBefore(int endRow);

private:
    void ParseSliceGroups();
    void ContinueSlice(int limit);
    void ConcealGap(int end);
    void MarkMissing(int first, int end);
    void ContinueMotion(int x, int row);
    MacroblockRow& Row(int row);

    const H264DecoderFrameInfo& info_;
    Pool<MacroblockRow>& pool_;
    RowList& rows_;
    const int width_;
    const int unitCount_;
    ContextRows contexts_;

    int unit_ = 0;  // The next one, in raster order.
    size_t nextSlice_ = 0;
    const H264Slice* slice_;                   // The last one that was begun.
    int sliceStart_ = 0;                       // Its first unit.
    bool broken_ = false;                      // Its data broke off.
    std::unique_ptr<SliceDataParser> parser_;  // Null once that has ended.
};

}  // namespace qre::h264
