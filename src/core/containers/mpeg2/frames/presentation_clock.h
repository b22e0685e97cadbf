// Presentation times for the pictures of a bare video stream, which carries none, from the order in which they are
// shown.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/containers/mpeg2/frames/frame_constructor.h"

namespace qre {

/// Holds pictures in decoding order until the place of each among the shown pictures is certain, and then times them
/// one frame period apart in that order, from 0. As in the output process of a decoder's picture buffer (H.264
/// C.4.5.3), a picture is placed when more pictures wait than the stream may reorder, or when its period ends.
class PresentationClock {
public:
    /// A frame, or a field with its own order.
    struct Part {
        Frame frame;
        int64_t order = 0;
    };

    /// How many shown pictures may wait for one that is shown before them.
    void SetReorderLimit(size_t pictures) { reorderLimit_ = pictures; }
    /// In seconds.
    void SetFramePeriod(double seconds) { framePeriod_ = seconds; }

    /// Adds one shown picture: a frame, or the one or two fields of a frame, in decoding order. Its order counts among
    /// the pictures of its period; one that begins a period is shown after every picture before it and before every
    /// picture after it.
    void Add(std::vector<Part> parts, bool beginsPeriod);
    /// Places every waiting picture: the stream has ended.
    void Flush();
    /// The next frame in decoding order, once its time is known.
    std::optional<Frame> Take();
    /// Forgets the waiting pictures, and starts again at 0.
    void Clear();

private:
    struct Picture {
        uint64_t first = 0;  // The number of the first of its frames.
        std::vector<int64_t> orders;
        int64_t order = 0;
    };

    void PlaceFirstShown();

    std::deque<Frame> frames_;
    std::deque<bool> timed_;
    uint64_t taken_ = 0;  // Frames handed out.
    std::vector<Picture> waiting_;
    int64_t shown_ = 0;
    size_t reorderLimit_ = 0;
    double framePeriod_ = 0;
};

}  // namespace qre
