// A restartable thread and an event, for the components that run a worker.
#pragma once

#include <functional>
#include <thread>

#include "platform/event.h"

namespace dazud::threading {

/// Runs a function on a thread of its own, once for each `start`. Only its owner's thread may use it.
class Thread {
public:
    /// An exception that leaves `body` ends the thread and is dropped, so a body reports its own failures.
    explicit Thread(std::function<void()> body) : body_(std::move(body)) {}
    /// Does not wait: a thread that has not been joined runs on, with its own copy of the body.
    ~Thread();

    /// Throws `ThreadStateException` unless the last run has been joined, and `SystemException` when there is no thread
    /// to be had.
    void start();
    /// Waits for the body to return. Throws `ThreadStateException` when there is no run to wait for.
    void join();

    static void sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

private:
    std::function<void()> body_;
    std::thread thread_;
};

/// A flag that threads can wait for.
class EventWaitHandle {
public:
    using ResetMode = platform::Event::ResetMode;

    EventWaitHandle(bool signalled, ResetMode mode) : event_(mode, signalled) {}

    void set() { event_.Signal(); }
    void reset() { event_.Reset(); }
    bool waitOne() { return event_.Wait(); }
    /// False when the time runs out first.
    bool waitOne(uint32_t milliseconds) { return event_.Wait(std::chrono::milliseconds(milliseconds)); }

private:
    platform::Event event_;
};

}  // namespace dazud::threading
