// A flag that threads can wait for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace platform {

class Event {
public:
    enum class ResetMode {
        Automatic,  ///< A signal releases one waiter, which clears it.
        Manual,     ///< A signal releases every waiter and stays until `Reset`.
    };

    explicit Event(ResetMode mode = ResetMode::Automatic, bool signalled = false);
    /// Releases every waiter, and returns when they have all left.
    ~Event();

    void Signal();
    void Reset();
    /// Releases the present waiters (one, if the reset is automatic) and leaves the event unsignalled.
    void Pulse();
    /// False if the time ran out first.
    bool Wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    const ResetMode mode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
    int waiters_ = 0;
    uint64_t broadcasts_ = 0;  // Counts the occasions on which every waiter was released.
};

}  // namespace platform
