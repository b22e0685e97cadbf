/*
 * Holds back decoded frames until the buffer rule forces them out, lowest order count first.
 * Frames move from `waiting_` to `released_`, where Take() collects them; until then TakeBack()
 * can return those released since the last flush.
 */
#include "core/h264dec/pictures/output_queue.h"

#include <algorithm>

namespace qre::h264 {

int DpbSize(const H264SeqParamSet& sps) {
    constexpr int kLevel1b = 9;
    constexpr int kRoomiestLevel = 51;
    const LevelLimits* level = FindLevel(sps.level_idc);
    // Levels without an entry, and 9, borrow the limits of level 51.
    if (level == nullptr || sps.level_idc == kLevel1b) level = FindLevel(kRoomiestLevel);
    return std::clamp(level->maxDpbMacroblocks / sps.FrameSizeInMbs(), sps.num_ref_frames, kMaxReferenceFrames);
}

OutputRule OutputRule::For(const H264SeqParamSet& sps, int delayOverride) {
    if (delayOverride >= 0) {
        // A frame leaves as soon as the buffer holds as many as the override says.
        const bool mayReorder = sps.num_ref_frames > 1 || !sps.frame_mbs_only_flag;
        // An override of 0 without possible reordering gives -1, which means decoding order; with
        // reordering the result is at least 0.
        return {std::max(delayOverride, mayReorder ? 1 : 0) - 1, kMaxReferenceFrames};
    }
    const VuiParameters& vui = sps.vui;
    const int frames = vui.max_dec_frame_buffering != 0 ? vui.max_dec_frame_buffering : DpbSize(sps);
    return {frames, std::min(vui.bitstream_restriction_flag ? vui.num_reorder_frames : frames, kMaxReferenceFrames)};
}

void OutputQueue::Bump(const OutputRule& rule, const H264DBPList& dpb) {
    const auto fullness = [&] {
        // A waiting reference is already counted among the references, so releasing it frees no
        // room and the loop may go on.
        return std::ssize(dpb.References()) + std::ranges::count(waiting_, false, &H264DecoderFrame::IsReference);
    };
    while (!waiting_.empty() && (fullness() > rule.maxFrames || std::ssize(waiting_) > rule.maxWaiting)) ReleaseFirst();
}

void OutputQueue::Flush() {
    while (!waiting_.empty()) ReleaseFirst();
    sinceFlush_ = 0;
}

int OutputQueue::TakeBack(int order) {
    int count = 0;
    // With 4, 8 and 10 released, an order of 6 takes back 10 and 8.
    for (; sinceFlush_ > 0 && released_.back()->Order() > order; --sinceFlush_, ++count) {
        waiting_.push_back(std::move(released_.back()));
        released_.pop_back();
    }
    return count;
}

FramePtr OutputQueue::Take() {
    FramePtr frame = std::move(released_.front());
    released_.pop_front();
    // Keeps the count within the queue, so TakeBack() never reads an empty one.
    sinceFlush_ = std::min(sinceFlush_, released_.size());
    return frame;
}

void OutputQueue::ReleaseFirst() {
    const auto first = std::ranges::min_element(waiting_, {}, &H264DecoderFrame::Order);
    released_.push_back(*first);
    waiting_.erase(first);
    ++sinceFlush_;
}

}  // namespace qre::h264
