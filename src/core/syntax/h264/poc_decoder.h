// H.264 8.2.1: picture order counts; and 8.2.5.2: the detection of gaps in frame_num. The decoder and the readers
// of bare streams, which time pictures by them, share it.
#pragma once

#include <array>
#include <cstdint>

#include "core/syntax/h264/slice_header.h"

namespace qre::h264 {

/// TopFieldOrderCnt and BottomFieldOrderCnt.
using FieldOrder = std::array<int, 2>;

class POCDecoder {
public:
    /// The counts of the picture that `header` begins; a field's own count stands for both.
    FieldOrder DecodePictureOrderCount(const H264SeqParamSet& sps, const H264SliceHeader& header);
    /// The same for a frame that fills a gap.
    FieldOrder SkipFrame(const H264SeqParamSet& sps, int frameNum);
    /// After memory management operation 5, with what is left of the picture's top count (0 for a bottom field).
    void Restart(int64_t topFieldOrderCnt);

    /// The number of values of frame_num that the stream has left out before `header`, where it is allowed to.
    int GetFrameNumGap(const H264SeqParamSet& sps, const H264SliceHeader& header) const;

private:
    int64_t CountFromLsb(const H264SeqParamSet& sps, const H264SliceHeader& header);
    int64_t ExpectedCount(const H264SeqParamSet& sps, const H264SliceHeader& header) const;

    int prevRefFrameNum_ = 0;
    int prevFrameNum_ = 0;
    int64_t prevPicOrderCntMsb_ = 0;
    int64_t prevPicOrderCntLsb_ = 0;
    int64_t frameNumOffset_ = 0;
};

}  // namespace qre::h264
