// The structure of the stream: which frames become I, P and B pictures, and in what order they are coded.
#pragma once

#include <span>
#include <vector>

#include "core/h264enc/encoder_params.h"
#include "core/h264enc/picture/frame.h"

namespace qre::h264::enc {

/// What a decoder needs to output the frames of `FrameOrder` in time (H.264 E.2.1, C.4.5).
struct Reordering {
    /// The most frames that precede a frame in decoding order and follow it in output order.
    int numReorderFrames = 0;
    /// The frame buffers that decoding and output in order take, the reference frames among them.
    int maxDecFrameBuffering = 1;
};

/// The order in which `FrameOrder` codes the frames of its pattern, its key frames and the end of the input: the
/// display number of each frame, whether it is a reference and whether it is an IDR picture.
struct CodedFramePlan {
    int64_t displayNumber;
    bool isReference;
    bool isIdr;
};
std::vector<CodedFramePlan> PlanCodingOrder(const H264EncoderParams& checkedParams);

/// A decoder that keeps `numRefFrames` reference frames by the sliding window (8.2.5.3) and outputs each frame as
/// soon as all frames before it are decoded.
Reordering PlanReordering(std::span<const CodedFramePlan> order, int numRefFrames);

/// Borrows the frames that wait to be coded.
class FrameOrder {
public:
    /// `params` must have been checked, and must outlive it.
    explicit FrameOrder(const H264EncoderParams& params);

    /// Plans the next input frame and lets it wait. A `requested` I, P or B overrides the pattern.
    void Add(H264EncoderFrame& frame, FrameType requested);
    /// Makes the frame added last an I or P picture after all, and starts the pattern anew from it.
    void Promote(FrameType type);
    /// Ends the input: no waiting frame needs a later one any more.
    void Drain();
    bool IsDraining() const { return draining_; }

    /// The frame that is due, with its frame_num; null if none is. It no longer waits.
    H264EncoderFrame* TakeNextToCode();

    bool IsWaiting(const H264EncoderFrame& frame) const;

private:
    FrameType NextFrameType();
    FrameType KeyFrameType();
    H264EncoderFrame* FindNextToCode();
    H264EncoderFrame* NextReferenceB();

    const H264EncoderParams& params_;
    int patternLength_;  // One P frame, then the B frames.
    int patternPosition_ = 0;
    int64_t framesToKeyFrame_;
    int64_t keyFramesToIdr_;
    FrameType lastAddedType_ = FrameType::I;
    bool keyFrameDue_ = true;
    bool idrDue_ = true;
    int neededLaterReferences_ = 1;
    bool draining_ = false;

    int64_t framesAdded_ = 0;
    int64_t idrPeriod_ = 0;
    int framesSinceIdr_ = 0;
    int nextFrameNum_ = 0;

    std::vector<H264EncoderFrame*> waiting_;  // In display order.
    int64_t lastCodedP_ = 0;                  // Its display number.
    bool latestBIsNext_ = false;
};

}  // namespace qre::h264::enc
