// The thread that answers the events of an asynchronous transform, and the two queues between it and the caller.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "hardware/device_error.h"
#include "platform/gpu/media_foundation.h"

namespace dazud::codecs {

/// Once the thread has failed, `pop` throws its error.
class MftEventThread {
public:
    using Sample = gpu::mf::Sample;

    /// Returns when the transform has started its stream. With `pairFields`, two of its outputs make one sample.
    MftEventThread(gpu::mf::Transform& transform, bool pairFields);
    /// Ends the thread, wherever it waits.
    ~MftEventThread();

    /// False while the queue is full; then there is no need to make a sample.
    bool hasRoom();
    void push(Sample input);
    void endInput();

    /// The next output. There is none when the transform has taken all input and wants more or, after `endInput`,
    /// when it is drained. Throws when the transform has given neither for `kDevicePatience`.
    std::optional<Sample> pop();

private:
    static constexpr size_t kMaxInputs = 7;
    static constexpr size_t kMaxOutputs = 15;

    enum class State { Starting, FailedToStart, Running, Drained, Failed };

    /// Changes what the mutex guards, and wakes the other thread.
    void update(auto change);

    // On the thread. False ends its loop.
    void run();
    bool handle(gpu::mf::Event event);
    bool feedInput();
    bool takeOutput();
    void renewOutputTypes();
    void notify(gpu::mf::Message message);

    gpu::mf::Transform& transform_;
    gpu::Clock& clock_ = *gpu::InstalledServices().clock;
    const bool pairFields_;
    std::optional<Sample> firstField_;  // The thread's own, like the next.
    bool drainRequested_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Sample> inputs_;
    std::deque<Sample> outputs_;
    bool inputEnded_ = false;
    bool stopping_ = false;
    State state_ = State::Starting;
    std::exception_ptr failure_;

    std::jthread thread_;
};

}  // namespace dazud::codecs
