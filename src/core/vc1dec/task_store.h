// The frames in flight and the threads that decode them. Each thread takes a whole frame, in coding order, and follows
// the frames it refers to at the distance of a few rows; so it only ever waits for a frame that another has begun.
#pragma once

#include <thread>

#include "core/vc1dec/frame_decoder.h"

namespace qre::vc1 {

class TaskStore {
public:
    struct Task {
        FrameDescriptor descriptor;
        Workspace workspace;
    };

    /// With one thread, frames are decoded on the caller's.
    TaskStore(int threads, int framesInFlight);
    /// Lets the frames in flight finish.
    ~TaskStore();

    /// The task to fill next, once the frame that it held is done.
    Task& NextTask();
    /// Has that task decoded.
    void Submit() noexcept;

private:
    struct Slot {
        Task task;
        bool busy = false;
    };

    void Work();
    Slot& SlotOf(uint64_t number) { return slots_[number % slots_.size()]; }

    const size_t workerCount_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable finished_;
    uint64_t submittedCount_ = 0;
    uint64_t startedCount_ = 0;
    bool closing_ = false;
    std::vector<std::jthread> workers_;
};

}  // namespace qre::vc1
