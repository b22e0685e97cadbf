// The order in which frames are coded: each anchor before the B pictures that precede it.
#pragma once

#include <memory>
#include <vector>

#include "core/vc1enc/frame.h"

namespace qre::vc1 {

struct GopShape {
    int length = 1;
    int bPictures = 0;  ///< Between two anchors.
};

class GOP {
public:
    GOP(const StreamParameters& stream, GopShape shape) : stream_(stream), shape_(shape) {}

    /// Copies the next frame in display order. Its own frame type, if it has one, replaces that of the pattern.
    void Add(const VideoData& picture);
    /// At the end of the stream: the last waiting B frame becomes an I picture.
    void PromoteLastBFrame();

    /// The frame to code now, or null.
    Frame* Next() { return ready_.empty() ? nullptr : ready_.front().get(); }
    /// Lets go of `Next`.
    void Advance();

    uint32_t FramesReceived() const { return received_; }

private:
    using Frames = std::vector<std::unique_ptr<Frame>>;

    PictureType TypeFor(FrameType wanted) const;
    void CloseGroup();

    StreamParameters stream_;
    GopShape shape_;
    uint32_t received_ = 0;
    Frames waiting_;  // For their backward anchor.
    Frames ready_;
    Frames spare_;
};

}  // namespace qre::vc1
