/*
 * Puts events and threads on top of the platform's and the standard library's, and reports
 * outcomes as status codes. A thread is a `std::async` task whose shared future tells both whether
 * the function still runs and when it ends. `mutex_` guards that future and the system's thread
 * number, while waiting for the end is done on a copy of the future, outside the mutex.
 */
#include "core/base/os/threads.h"

#include "platform/processor.h"

namespace qre {

using namespace std::chrono_literals;

Status Event::Init(bool manualReset) {
    using enum platform::Event::ResetMode;
    event_ = std::make_unique<platform::Event>(manualReset ? Manual : Automatic);
    return Status::Ok;
}

Status Event::Call(void (platform::Event::*operation)()) {
    if (!event_) return Status::NotInitialized;
    std::invoke(operation, *event_);
    return Status::Ok;
}

Status Event::Wait() {
    if (!event_) return Status::NotInitialized;
    return event_->Wait() ? Status::Ok : Status::Failed;
}

Status Event::TryWait() {
    if (!event_) return Status::NotInitialized;
    return event_->Wait(0ms) ? Status::Ok : Status::Timeout;
}

Status Thread::Create(std::function<void()> function) {
    if (!function) return Status::Failed;
    // This comes before the lock because `Wait` takes `mutex_` itself, and one thread cannot lock
    // a `std::mutex` twice.
    Wait();

    std::scoped_lock lock(mutex_);
    std::promise<int> started;
    std::future<int> systemId = started.get_future();
    try {
        ending_ =
            std::async(std::launch::async, [started = std::move(started), function = std::move(function)]() mutable {
                // The number goes out before the function runs, so `Create` waits only for the
                // start.
                started.set_value(platform::CurrentThreadId());
                function();
            });
    } catch (const std::system_error&) {
        // `ending_` still holds the earlier future, finished or empty, so `IsValid` answers false.
        return Status::Failed;
    }
    systemId_ = systemId.get();
    return Status::Ok;
}

std::shared_future<void> Thread::Ending() const {
    std::scoped_lock lock(mutex_);
    return ending_;
}

bool Thread::IsValid() const {
    const auto ending = Ending();
    // Before the first `Create` the future is empty, and an empty one must not be waited on.
    return ending.valid() && ending.wait_for(0s) != std::future_status::ready;
}

void Thread::Wait() const {
    if (const auto ending = Ending(); ending.valid()) ending.wait();
}

Status Thread::SetPriority(int priority) {
    if (!IsValid()) return Status::Failed;
    std::scoped_lock lock(mutex_);
    return platform::SetThreadPriority(systemId_, priority) ? Status::Ok : Status::Failed;
}

int vm_current_thread_priority() {
    return platform::ThreadPriority(platform::CurrentThreadId());
}

Status vm_set_current_thread_priority(int priority) {
    return platform::SetThreadPriority(platform::CurrentThreadId(), priority) ? Status::Ok : Status::Failed;
}

}  // namespace qre
