#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/processor.h"

namespace platform {
namespace {

/// One call of `ParallelFor`: its caller takes indices, and so does each thread of the pool that joins it.
struct Loop {
    const std::function<void(int index)>& body;
    const int count;
    const int helpersWanted;
    std::atomic<int> next = 0;
    int helpersJoined = 0;  ///< Guarded by the pool's mutex, as are the two below.
    int helpersInside = 0;
    std::exception_ptr failure;

    /// Takes indices until there are none left. The first exception ends the loop: no index starts after it.
    void Work() {
        for (int index = next++; index < count; index = next++) {
            try {
                body(index);
            } catch (...) {
                next = count;
                const std::scoped_lock lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    }

    std::mutex failureMutex;
};

/// Threads that live as long as the process and help whichever loop asks first. The pool grows on the caller's
/// thread, up to one thread less than there are processors; a thread that the system refuses to start leaves the
/// loop with the threads that it has, down to the caller alone, and the next loop tries again.
class Pool {
public:
    static Pool& Instance() {
        static Pool pool;
        return pool;
    }

    ~Pool() {
        {
            const std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    void Run(Loop& loop) {
        std::unique_lock lock(mutex_);
        Grow(loop.helpersWanted);
        const bool helped = !threads_.empty();
        if (helped) {
            waiting_.push_back(&loop);
            wake_.notify_all();
        }
        lock.unlock();
        loop.Work();
        if (!helped) return;

        // No thread joins once the caller has taken the last index; those inside finish theirs.
        lock.lock();
        std::erase(waiting_, &loop);
        finished_.wait(lock, [&] { return loop.helpersInside == 0; });
    }

private:
    Pool() = default;

    void Grow(int wanted) {
        const size_t most = static_cast<size_t>(std::max(1, ProcessorCount()) - 1);
        const size_t target = std::min(most, static_cast<size_t>(wanted));
        while (threads_.size() < target) {
            try {
                threads_.emplace_back([this] { Serve(); });
            } catch (const std::system_error&) {
                return;
            }
        }
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) return;
            Loop& loop = *waiting_.front();
            ++loop.helpersInside;
            if (++loop.helpersJoined == loop.helpersWanted) waiting_.pop_front();
            lock.unlock();
            loop.Work();
            lock.lock();
            if (--loop.helpersInside == 0) finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Loop*> waiting_;  ///< Loops that want more help, the oldest first.
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace

void ParallelFor(int count, const std::function<void(int index)>& body, int maxThreads) {
    const int workerCount = count <= 1 ? 1 : std::min(count, maxThreads > 0 ? maxThreads : ProcessorCount());
    Loop loop{.body = body, .count = count, .helpersWanted = workerCount - 1};
    if (workerCount == 1) {
        loop.Work();
    } else {
        Pool::Instance().Run(loop);
    }
    if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace platform
