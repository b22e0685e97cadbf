// The core's clocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace qre {

/// 0 yields the processor.
inline void vm_time_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) return std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

/// A counter that never goes back, and its ticks a second.
inline int64_t vm_time_get_tick() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

constexpr int64_t vm_time_get_frequency() {
    return std::chrono::steady_clock::duration(std::chrono::seconds(1)).count();
}

/// The time since 1970-01-01 00:00:00 UTC.
inline std::chrono::microseconds vm_time_gettimeofday() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
}

/// A stopwatch.
struct vm_time {
    int64_t start = 0;
    int64_t accumulated = 0;
};

inline void vm_time_start(vm_time& watch) {
    watch.start = vm_time_get_tick();
}

/// Adds the time since the last start, and returns the sum in seconds.
inline double vm_time_stop(vm_time& watch) {
    watch.accumulated += vm_time_get_tick() - watch.start;
    return static_cast<double>(watch.accumulated) / vm_time_get_frequency();
}

}  // namespace qre
