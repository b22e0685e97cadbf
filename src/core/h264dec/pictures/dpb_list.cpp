/*
 * Keeps the list of reference frames and changes their marks after each reference picture.
 * UpdateRefPicMarking() drives it: it applies the header's operations, drops frames left without a
 * mark, makes room by the sliding window and then adds the current frame. The marks live in the
 * shared frames themselves, and a frame stays listed while either of its fields is marked. Lookups
 * by picture number serve both the marking here and the construction of lists.
 */
#include "core/h264dec/pictures/dpb_list.h"

#include <algorithm>

namespace qre::h264 {
namespace {

// A field's number is twice its frame's, plus 1 if it has the parity of the current field.
template <class FrameNumber>
FramePart FindByNumber(std::span<const FramePtr> frames, Fields H264DecoderFrame::* marks, FrameNumber frameNumber,
                       const PictureNumbering& current, int number) {
    Fields fields = current.fields;
    if (current.IsField()) {
        // An odd number means the current parity, an even one the other. The shift rounds down, so
        // it also holds for wrapped, negative numbers: -3 is the field of current parity in frame
        // -2.
        if ((number & 1) == 0) fields ^= kBothFields;
        number >>= 1;
    }
    for (const FramePtr& frame : frames) {
        // When a frame is decoded, both fields must bear the mark; a frame with only one marked
        // field is passed over.
        if (((*frame).*marks & fields) == fields && frameNumber(*frame) == number) return {frame.get(), fields};
    }
    return {};
}

}  // namespace

FramePart H264DBPList::FindShortTermPic(const PictureNumbering& current, int picNum) const {
    const auto frameNumWrap = [&](const H264DecoderFrame& frame) { return current.FrameNumWrap(frame); };
    return FindByNumber(frames_, &H264DecoderFrame::shortTerm, frameNumWrap, current, picNum);
}

FramePart H264DBPList::FindLongTermPic(const PictureNumbering& current, int longTermPicNum) const {
    const auto index = [](const H264DecoderFrame& frame) { return frame.longTermFrameIdx; };
    return FindByNumber(frames_, &H264DecoderFrame::longTerm, index, current, longTermPicNum);
}

// There are at most 16 long-term frames, and the sliding window keeps the short-term ones to as many.
int H264DBPList::NextFrameId() {
    do {
        // Counting on from the last id, instead of taking the lowest free one, keeps the id of a
        // dropped frame out of use for a while.
        lastId_ = (lastId_ + 1) % kFrameIdCount;
    } while (std::ranges::find(frames_, lastId_, &H264DecoderFrame::id) != frames_.end());
    return lastId_;
}

bool H264DBPList::UpdateRefPicMarking(const FramePtr& current, const H264SliceHeader& header) {
    const PictureNumbering numbering(*current->sps, header);
    if (header.idrPicFlag) UnmarkAllReferences();
    if (header.long_term_reference_flag) MarkLongTerm({current.get(), numbering.fields}, 0);
    for (const MarkingOperation& operation : header.markingOperations) Apply(operation, numbering, *current);
    DropUnmarked();

    // After the operations of a conforming stream there is room already.
    const bool listed = std::ranges::find(frames_, current) != frames_.end();
    // At least 1, so that SlideWindow() never looks for the oldest frame in an empty list.
    if (!listed) SlideWindow(numbering, std::max(current->sps->num_ref_frames, 1));
    // A field that the flag or an operation has made long-term must not become short-term too.
    if ((current->longTerm & numbering.fields) == 0) current->shortTerm |= numbering.fields;
    if (!listed) frames_.push_back(current);
    return std::ranges::count(header.markingOperations, MarkingOperation::Kind::UnmarkAll, &MarkingOperation::kind) > 0;
}

void H264DBPList::UnmarkAllReferences() {
    for (const FramePtr& frame : frames_) frame->shortTerm = frame->longTerm = 0;
    frames_.clear();
}

// 8.2.5.4.
void H264DBPList::Apply(const MarkingOperation& operation, const PictureNumbering& numbering,
                        H264DecoderFrame& current) {
    using enum MarkingOperation::Kind;
    switch (operation.kind) {
        case UnmarkShortTerm:
        case ShortTermToLongTerm: {
            // In a field with frame_num 5, CurrPicNum() is 11; a difference of 1 gives 10, the
            // opposite field of frame 5, which may be the first field of this very frame.
            const FramePart part =
                FindShortTermPic(numbering, numbering.CurrPicNum() - operation.difference_of_pic_nums);
            if (part.frame == nullptr) return;
            part.frame->shortTerm &= ~part.fields;
            if (operation.kind == ShortTermToLongTerm) MarkLongTerm(part, operation.long_term_frame_idx);
            return;
        }
        case UnmarkLongTerm: {
            const FramePart part = FindLongTermPic(numbering, operation.long_term_pic_num);
            if (part.frame != nullptr) part.frame->longTerm &= ~part.fields;
            return;
        }
        case LimitLongTermIndex:
            for (const FramePtr& frame : frames_) {
                if (frame->longTermFrameIdx >= operation.max_long_term_frame_idx_plus1) frame->longTerm = 0;
            }
            return;
        case UnmarkAll: return UnmarkAllReferences();
        case CurrentToLongTerm: return MarkLongTerm({&current, numbering.fields}, operation.long_term_frame_idx);
    }
}

void H264DBPList::MarkLongTerm(FramePart part, int longTermFrameIdx) {
    for (const FramePtr& frame : frames_) {
        // The frame itself is spared, so that its two fields can share one index.
        if (frame.get() != part.frame && frame->longTermFrameIdx == longTermFrameIdx) frame->longTerm = 0;
    }
    part.frame->longTerm |= part.fields;
    part.frame->longTermFrameIdx = longTermFrameIdx;
}

// 8.2.5.3.
void H264DBPList::SlideWindow(const PictureNumbering& numbering, int maxReferenceFrames) {
    const auto age = [&](const FramePtr& frame) {
        return frame->shortTerm != 0 ? numbering.FrameNumWrap(*frame) : INT_MAX;
    };
    while (std::ssize(frames_) >= maxReferenceFrames) {
        // Age goes by wrapped numbers: with a maximum of 16 and a current frame_num of 2, frame 14
        // counts as -2 and leaves before frame 1. Long-term frames sort last, so meeting one means
        // that nothing more can slide out.
        H264DecoderFrame& oldest = **std::ranges::min_element(frames_, {}, age);
        if (oldest.shortTerm == 0) return;
        oldest.shortTerm = 0;
        DropUnmarked();
    }
}

void H264DBPList::DropUnmarked() {
    std::erase_if(frames_, [](const FramePtr& frame) { return !frame->IsReference(); });
}

}  // namespace qre::h264
