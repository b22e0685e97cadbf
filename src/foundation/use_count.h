// The count of those who have started a process-wide service.
#pragma once

#include <cstdint>
#include <mutex>

namespace dazud {

/// Any thread may call any operation. `start` and `stop` run under the lock.
class UseCount {
public:
    /// Counts one more user. For the first, `start` is called; if it answers false, so does this, without counting.
    bool add(bool (*start)()) {
        const std::lock_guard lock(mutex_);
        if (users_ == 0 && !start()) return false;
        ++users_;
        return true;
    }

    /// Counts one user less, if there is any. After the last, `stop` is called.
    void remove(void (*stop)()) {
        const std::lock_guard lock(mutex_);
        if (users_ > 0 && --users_ == 0) stop();
    }

    bool inUse() const {
        const std::lock_guard lock(mutex_);
        return users_ > 0;
    }

private:
    mutable std::mutex mutex_;
    uint32_t users_ = 0;
};

}  // namespace dazud
