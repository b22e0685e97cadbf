/*
 * Implements the clock interface with the standard steady clock and hands out one shared instance.
 */
#include <thread>

#include "platform/gpu/services.h"

namespace platform::gpu {
namespace {

class SteadyClock final : public Clock {
public:
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
    bool Wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
              const std::function<bool()>& ready) override {
        // Tests `ready` under `lock`, before the first wait too; false means it still did not hold
        // when the limit ran out.
        return changed.wait_for(lock, limit, ready);
    }
};

}  // namespace

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace platform::gpu
