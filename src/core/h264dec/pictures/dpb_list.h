// H.264 8.2.5: the reference frames of the decoded picture buffer, and their marking.
#pragma once

#include "core/h264dec/pictures/decoder_frame.h"

namespace qre::h264 {

/// 8.2.4.1: how the picture that is being decoded numbers its references.
struct PictureNumbering {
    int frameNum;
    int maxFrameNum;
    Fields fields;

    PictureNumbering(const H264SeqParamSet& sps, const H264SliceHeader& header)
        : frameNum(header.frame_num), maxFrameNum(sps.MaxFrameNum()), fields(FieldsOf(header)) {}

    bool IsField() const { return fields != kBothFields; }
    int CurrPicNum() const { return IsField() ? 2 * frameNum + 1 : frameNum; }
    int MaxPicNum() const { return IsField() ? 2 * maxFrameNum : maxFrameNum; }
    int FrameNumWrap(const H264DecoderFrame& frame) const {
        return frame.frameNum > frameNum ? frame.frameNum - maxFrameNum : frame.frameNum;
    }
};

class H264DBPList {
public:
    /// Every frame that has a field marked as used for reference.
    std::span<const FramePtr> References() const { return frames_; }
    FramePart FindShortTermPic(const PictureNumbering& current, int picNum) const;
    FramePart FindLongTermPic(const PictureNumbering& current, int longTermPicNum) const;

    /// A value for `H264DecoderFrame::id` that no reference frame has or has lately had.
    int NextFrameId();

    /// Marks the frame or field of `current` that `header`, a slice of a reference picture, belongs to, and changes the
    /// marks of the others as it says. Returns whether that included operation 5.
    bool UpdateRefPicMarking(const FramePtr& current, const H264SliceHeader& header);
    void UnmarkAllReferences();

private:
    void Apply(const MarkingOperation& operation, const PictureNumbering& numbering, H264DecoderFrame& current);
    void MarkLongTerm(FramePart part, int longTermFrameIdx);
    void SlideWindow(const PictureNumbering& numbering, int maxReferenceFrames);
    void DropUnmarked();

    std::vector<FramePtr> frames_;
    int lastId_ = 0;
};

}  // namespace qre::h264
