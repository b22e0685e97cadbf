// A frame as reference marking and output see it. Only the thread that feeds the decoder touches one.
#pragma once

#include "core/base/video_data.h"
#include "core/h264dec/pictures/picture_buffer.h"
#include "core/syntax/h264/poc_decoder.h"

namespace qre::h264 {

/// 8.2.1: PicOrderCnt() of some of the fields of a frame.
constexpr int OrderOf(const FieldOrder& order, Fields fields) {
    return fields == kBothFields ? std::min(order[0], order[1]) : order[ParityOf(fields)];
}

/// The number of values of `H264DecoderFrame::id`.
inline constexpr int kFrameIdCount = 64;

struct H264DecoderFrame {
    ParameterSets::SpsPtr sps;
    PicturePtr
        picture;  ///< Null if the frame does not exist: it fills a gap in frame_num, or stands in for a lost one.
    PicturePtr auxiliary;  ///< The alpha plane, if there is one.
    FieldOrder order{};

    int id = 0;  ///< Differs from that of every other reference frame.
    int frameNum = 0;
    int longTermFrameIdx = 0;
    Fields shortTerm = 0;
    Fields longTerm = 0;

    double time = kUnknownTime;
    FrameType type = FrameType::None;
    PictureStructure displayStructure = PictureStructure::Frame;
    bool bottomFieldFirst = false;
    bool lacksReference = false;
    std::vector<uint8_t> userData;

    bool IsReference() const { return (shortTerm | longTerm) != 0; }
    int Order() const { return OrderOf(order, kBothFields); }
};

using FramePtr = std::shared_ptr<H264DecoderFrame>;

/// One or both fields of a frame; none if `frame` is null.
struct FramePart {
    H264DecoderFrame* frame = nullptr;
    Fields fields = 0;

    bool operator==(const FramePart&) const = default;
};

}  // namespace qre::h264
