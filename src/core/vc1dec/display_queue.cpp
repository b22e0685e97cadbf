#include "core/vc1dec/display_queue.h"

#include <utility>

namespace qre::vc1 {

void DisplayQueue::Push(DisplayFrame frame, bool isReference) {
    if (isReference) {
        Flush();
        held_ = std::move(frame);
        return;
    }
    // Where a container stamps frames in coding order, the held frame's time is really the B frame's.
    if (held_ && held_->time != kUnknownTime && held_->time < frame.time) std::swap(held_->time, frame.time);
    ordered_.push_back(std::move(frame));
}

void DisplayQueue::Flush() {
    if (held_) ordered_.push_back(std::move(*held_));
    held_.reset();
}

DisplayFrame DisplayQueue::Pop(double period) {
    DisplayFrame frame = std::move(ordered_.front());
    ordered_.pop_front();
    if (frame.time == kUnknownTime) frame.time = nextTime_;
    nextTime_ = frame.time + period;
    return frame;
}

}  // namespace qre::vc1
