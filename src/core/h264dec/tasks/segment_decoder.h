// The three stages of decoding one picture, and the rows of macroblock records that pass between them.
#pragma once

#include "core/h264dec/parsing/picture_parser.h"
#include "core/h264dec/samples/reconstruction.h"

namespace qre::h264 {

/// Each stage takes the rows in order. Different stages may run at the same time, on rows that the stage before has
/// done; deblocking also needs the row below to have been reconstructed.
class H264SegmentDecoder {
public:
    /// Only if it is to `measureReach` is `MacroblockRow::referenceRows` set.
    H264SegmentDecoder(const H264DecoderFrameInfo& info, Pool<MacroblockRow>& pool, bool measureReach);

    void DecodeSegment(int firstRow, int endRow);
    void ReconstructSegment(int firstRow, int endRow);
    void DeblockSegment(int firstRow, int endRow);

    /// A row that has been parsed and not yet deblocked.
    const MacroblockRow& Row(int row) const { return *rows_[row]; }
    /// Whether any macroblock had to be concealed, once all are deblocked.
    bool Concealed() const { return concealed_; }

private:
    int ReferenceRowsNeeded(int row) const;

    const H264DecoderFrameInfo& info_;
    Pool<MacroblockRow>& pool_;
    bool measureReach_;
    RowList rows_;
    std::optional<PictureParser> parser_;  // From the first row to the last.
    ConcealmentColumns concealment_;
    bool concealed_ = false;
};

}  // namespace qre::h264
