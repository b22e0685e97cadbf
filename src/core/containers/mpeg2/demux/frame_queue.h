// Frames that have been demultiplexed and wait for their reader.
#pragma once

#include <deque>
#include <utility>

#include "core/containers/base/track_info.h"
#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// The frames of one track, oldest first. It is never too full to take another; its owner stops filling it.
class FrameQueue {
public:
    size_t Count() const { return frames_.size(); }
    /// The memory that the frames take.
    size_t Bytes() const { return bytes_; }
    /// How much of a track of `type` is read ahead when nobody waits for another.
    static size_t NominalBytes(TrackType type) { return IsAudio(type) ? size_t{1} << 20 : size_t{4} << 20; }

    void Push(Frame frame) {
        bytes_ += Footprint(frame);
        frames_.push_back(std::move(frame));
    }

    /// Points `out` at the oldest frame, which must exist.
    void Peek(MediaData& out) const { Lend(frames_.front(), out); }

    /// The same, and takes the frame out. It stays valid until the next is taken.
    void Take(MediaData& out) {
        taken_ = std::move(frames_.front());
        frames_.pop_front();
        bytes_ -= Footprint(taken_);
        Lend(taken_, out);
    }

    void Clear() {
        frames_.clear();
        bytes_ = 0;
    }

    static void Lend(const Frame& frame, MediaData& out) {
        out.SetData(frame.bytes);
        out.SetTime(frame.times.start, frame.times.end);
        out.frameType = frame.type;
    }

private:
    static size_t Footprint(const Frame& frame) { return sizeof frame + frame.bytes.size(); }

    std::deque<Frame> frames_;
    size_t bytes_ = 0;
    Frame taken_;
};

}  // namespace qre
