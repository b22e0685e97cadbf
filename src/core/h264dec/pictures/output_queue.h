// H.264 C.4.5.3: puts frames into output order. It looks only at headers, so it runs ahead of their decoding.
#pragma once

#include <deque>

#include "core/h264dec/pictures/dpb_list.h"

namespace qre::h264 {

/// A.3.1: the number of frames that the decoded picture buffer of a stream holds.
int DpbSize(const H264SeqParamSet& sps);

/// When a waiting frame must leave.
struct OutputRule {
    int maxFrames = 0;   ///< When more than this many are references or wait,
    int maxWaiting = 0;  ///< or when more than this many wait.

    /// The stream's own rule, or the one that a `delayOverride` of 0 or more sets.
    static OutputRule For(const H264SeqParamSet& sps, int delayOverride);
    static OutputRule DecodingOrder() { return {.maxFrames = -1}; }
    bool IsDecodingOrder() const { return maxFrames < 0; }
};

class OutputQueue {
public:
    /// Adds a frame that is complete, and that has been marked if it is a reference.
    void Add(FramePtr frame) { waiting_.push_back(std::move(frame)); }
    /// Releases the waiting frames that `rule` has no room for, the first in output order first.
    void Bump(const OutputRule& rule, const H264DBPList& dpb);
    /// Releases them all, before order counts start again or the stream ends.
    void Flush();
    /// A frame whose order count is `order` comes after frames that were released in the same period of order counts
    /// but are to be shown after it. Those of them that have not been taken wait again; returns how many.
    int TakeBack(int order);

    std::span<const FramePtr> Waiting() const { return waiting_; }
    size_t ReleasedCount() const { return released_.size(); }
    /// The first of the released frames, of which there must be one.
    FramePtr Take();

private:
    void ReleaseFirst();

    std::vector<FramePtr> waiting_;
    std::deque<FramePtr> released_;
    size_t sinceFlush_ = 0;  // The last of `released_` that were released since the last flush.
};

}  // namespace qre::h264
