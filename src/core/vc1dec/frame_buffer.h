// The memory of a decoded frame, which other threads may read as far as it has been decoded.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "core/syntax/vc1/derived_vectors.h"
#include "core/syntax/vc1/planes.h"
#include "platform/aligned_vector.h"

namespace qre::vc1 {

class FrameBuffer {
public:
    static constexpr int kAllLines = INT_MAX;

    /// A complete mid-grey frame, with room for that size whether it is coded as a frame or as fields.
    FrameBuffer(int width, int height);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const Planes& Samples() const { return planes_; }
    /// What a row of macroblocks leaves for direct mode. The rows of a second field follow those of the first.
    AnchorMotion* MotionOfRow(int row) { return motion_.data() + static_cast<ptrdiff_t>(row) * columns_; }

    /// Readies it for another picture. Nobody else may be using it.
    void Restart();
    /// Declares the first `lines` of luma final, with their chroma and their motion.
    void Publish(int lines);
    /// Returns how many lines are final, once that is at least `lines`.
    int Await(int lines);

    bool damaged = false;  ///< Settled when all lines are published.

private:
    int width_;
    int height_;
    int columns_;
    platform::AlignedVector<uint8_t> samples_;
    Planes planes_;
    std::vector<AnchorMotion> motion_;

    std::atomic<int> finalLines_ = kAllLines;
    std::mutex mutex_;
    std::condition_variable advanced_;
    int awaitedLines_ = kAllLines;  // The least that a sleeping thread needs.
};

/// Frames are shared and let go on one thread only; the others borrow them.
using SharedFrame = std::shared_ptr<FrameBuffer>;

class FramePool {
public:
    /// A frame that nobody holds, with whatever samples it had.
    SharedFrame Take(int width, int height);

private:
    std::vector<SharedFrame> frames_;
};

}  // namespace qre::vc1
