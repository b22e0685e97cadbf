// The core's locks, events and threads, with the core's status codes.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "core/base/status.h"
#include "platform/event.h"

namespace qre {

/// The thread that holds it may lock it again.
using Mutex = std::recursive_mutex;
/// Holds a `Mutex` for a scope, and can let go of it early.
using AutomaticMutex = std::unique_lock<Mutex>;

/// Every operation but `Init` answers `NotInitialized` before `Init`. Destroying an event, or initialising it again,
/// releases its waiters.
class Event {
public:
    /// Makes it unsignalled. A manual reset stays signalled until `Reset`; an automatic one releases one waiter.
    Status Init(bool manualReset);
    Status Signal() { return Call(&platform::Event::Signal); }
    Status Reset() { return Call(&platform::Event::Reset); }
    /// Releases the present waiters and leaves the event unsignalled.
    Status Pulse() { return Call(&platform::Event::Pulse); }
    Status Wait();
    /// `Timeout` unless it is signalled now.
    Status TryWait();

private:
    Status Call(void (platform::Event::*operation)());

    std::unique_ptr<platform::Event> event_;
};

/// Several threads may wait for it at once. The destructor waits too.
class Thread {
public:
    ~Thread() { Wait(); }

    /// Waits for the previous thread and starts `function` on a new one; an exception ends only that function.
    Status Create(std::function<void()> function);
    /// Whether the function is still running.
    bool IsValid() const;
    void Wait() const;
    /// From -2, the lowest, to 2, the highest; raising it takes privileges.
    Status SetPriority(int priority);

private:
    std::shared_future<void> Ending() const;

    mutable std::mutex mutex_;
    std::shared_future<void> ending_;
    int systemId_ = 0;
};

/// The calling thread's priority, on the scale of `Thread::SetPriority`.
int vm_current_thread_priority();
Status vm_set_current_thread_priority(int priority);

}  // namespace qre
