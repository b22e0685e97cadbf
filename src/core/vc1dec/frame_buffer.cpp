/*
 * Allocates frames, tracks how many of their luma lines are final, and recycles them. The decoding
 * thread calls Restart() and then Publish() with rising counts, while readers sleep in Await()
 * until the count reaches their need.
 */
#include "core/vc1dec/frame_buffer.h"

#include <algorithm>

namespace qre::vc1 {
namespace {

constexpr uint8_t kMidGrey = 128;
constexpr ptrdiff_t kRowSlack = 32;

}  // namespace

FrameBuffer::FrameBuffer(int width, int height) : width_(width), height_(height), columns_((width + 15) / 16) {
    // Rounded up to an even number of macroblock rows, so that two equal fields fit: height 1080
    // gives 1111 / 32 * 2 = 68.
    const ptrdiff_t rows = (height + 31) / 32 * 2;
    const ptrdiff_t lumaStride = 16 * columns_ + kRowSlack;
    const ptrdiff_t chromaStride = 8 * columns_ + kRowSlack;
    const ptrdiff_t lumaSize = 16 * rows * lumaStride;
    const ptrdiff_t chromaSize = 8 * rows * chromaStride;
    samples_.assign(lumaSize + 2 * chromaSize, kMidGrey);
    uint8_t* luma = samples_.data();
    planes_ = {luma, luma + lumaSize, luma + lumaSize + chromaSize, lumaStride, chromaStride};
    motion_.resize(rows * columns_);
}

void FrameBuffer::Restart() {
    finalLines_.store(0, std::memory_order_relaxed);
    damaged = false;
}

void FrameBuffer::Publish(int lines) {
    {
        const std::lock_guard lock(mutex_);
        finalLines_.store(lines, std::memory_order_release);
        // Wakes nobody until the smallest need is met. After the reset below, woken threads that
        // need more register again in their wait condition.
        if (lines < awaitedLines_) return;
        awaitedLines_ = kAllLines;
    }
    advanced_.notify_all();
}

int FrameBuffer::Await(int lines) {
    int ready = finalLines_.load(std::memory_order_acquire);
    if (ready >= lines) return ready;

    std::unique_lock lock(mutex_);
    advanced_.wait(lock, [&] {
        ready = finalLines_.load(std::memory_order_relaxed);
        if (ready < lines) awaitedLines_ = std::min(awaitedLines_, lines);
        return ready >= lines;
    });
    return ready;
}

SharedFrame FramePool::Take(int width, int height) {
    std::erase_if(frames_,
                  [=](const SharedFrame& frame) { return frame->Width() != width || frame->Height() != height; });
    // A count of 1 means that only the pool holds the frame.
    const auto idle = std::ranges::find_if(frames_, [](const SharedFrame& frame) { return frame.use_count() == 1; });
    return idle != frames_.end() ? *idle : frames_.emplace_back(std::make_shared<FrameBuffer>(width, height));
}

}  // namespace qre::vc1
