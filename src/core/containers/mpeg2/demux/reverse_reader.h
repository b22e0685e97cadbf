// Reverse play of a video track: its groups of pictures from last to first, each in decoding order.
#pragma once

#include <deque>
#include <vector>

#include "core/containers/mpeg2/frames/frame_constructor.h"
#include "core/containers/mpeg2/parsers/stream_parser.h"

namespace qre {

/// Reads forwards through windows that move back through the source.
class ReverseReader {
public:
    /// The first group is the last that begins before `position`.
    void Start(uint64_t position);
    /// `EndOfStream` once the start of the source has been reached.
    Status Step(StreamParser& parser, int track, FrameConstructor& constructor, Frame& frame);

private:
    /// Pictures from an intra picture up to the next.
    using Group = std::vector<Frame>;

    Status ReadWindow(StreamParser& parser, int track, FrameConstructor& constructor, uint64_t start,
                      std::vector<Group>& groups) const;

    uint64_t windowEnd_ = 0;
    uint64_t windowSize_ = 200'000;
    std::deque<Frame> ready_;
};

}  // namespace qre
