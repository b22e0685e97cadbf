// Brings frames from coding order into display order, and gives them their times.
#pragma once

#include <deque>
#include <optional>

#include "core/base/video_data.h"
#include "core/syntax/vc1/entry_point.h"
#include "core/vc1dec/frame_buffer.h"

namespace qre::vc1 {

struct DisplayFrame {
    SharedFrame frame;
    FrameType type = FrameType::None;
    bool repeated = false;  ///< A skipped picture, which shares the frame before it.
    int lumaRangeMapping = kNoRangeMapping;
    int chromaRangeMapping = kNoRangeMapping;
    double time = kUnknownTime;
};

class DisplayQueue {
public:
    /// A reference frame is held until the next one, since B frames may still come before it.
    void Push(DisplayFrame frame, bool isReference);
    /// No B frame follows: lets the held frame go.
    void Flush();

    /// How many frames have not been taken, and whether the next one is known.
    size_t Size() const { return ordered_.size() + (held_ ? 1 : 0); }
    bool HasNext() const { return !ordered_.empty(); }

    /// The next frame. One that came without a time follows its predecessor by `period`.
    DisplayFrame Pop(double period);

private:
    std::deque<DisplayFrame> ordered_;
    std::optional<DisplayFrame> held_;
    double nextTime_ = 0;
};

}  // namespace qre::vc1
