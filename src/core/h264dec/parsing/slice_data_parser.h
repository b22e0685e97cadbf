// H.264 7.3.4 and 7.3.5: the data of one slice, read a unit at a time.
#pragma once

#include "core/h264dec/parsing/neighbourhood.h"

namespace qre::h264 {

class SliceDataParser {
public:
    virtual ~SliceDataParser() = default;

    /// Reads the next unit into its place in `records` and in the picture's motion, and returns whether the slice has
    /// more. Throws `h264_exception` at damage.
    virtual bool DecodeUnit(MacroblockRow& records, int x, int row) = 0;
};

/// The arguments must outlive the parser.
std::unique_ptr<SliceDataParser> CreateSliceDataParser(const H264DecoderFrameInfo& info, const H264Slice& slice,
                                                       ContextRows& contexts);

}  // namespace qre::h264
