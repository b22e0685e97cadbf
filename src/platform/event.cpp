/*
 * Lets threads sleep until a flag is raised: Wait sleeps on one condition variable, and Signal,
 * Pulse and the destructor wake it, all under one mutex.
 */
#include "platform/event.h"

namespace platform {

Event::Event(ResetMode mode, bool signalled) : mode_(mode), signalled_(signalled) {}

Event::~Event() {
    std::unique_lock lock(mutex_);
    ++broadcasts_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return waiters_ == 0; });
}

void Event::Signal() {
    std::scoped_lock lock(mutex_);
    signalled_ = true;
    if (mode_ == ResetMode::Manual) ++broadcasts_;
    changed_.notify_all();
}

void Event::Reset() {
    std::scoped_lock lock(mutex_);
    signalled_ = false;
}

void Event::Pulse() {
    std::scoped_lock lock(mutex_);
    if (mode_ == ResetMode::Manual) ++broadcasts_;
    signalled_ = mode_ == ResetMode::Automatic && waiters_ > 0;  // The waiter that wakes clears it.
    changed_.notify_all();
}

bool Event::Wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    // Comparing with the count at entry frees a waiter even if Reset clears the flag before it
    // wakes.
    const auto released = [&, start = broadcasts_] { return signalled_ || broadcasts_ != start; };
    ++waiters_;
    if (timeout) {
        changed_.wait_for(lock, *timeout, released);
    } else {
        changed_.wait(lock, released);
    }
    const bool result = released();
    if (mode_ == ResetMode::Automatic) signalled_ = false;
    // The last waiter out wakes the destructor, which waits for zero.
    if (--waiters_ == 0) changed_.notify_all();
    return result;
}

}  // namespace platform
