#include "platform/parallel.h"

#include <algorithm>
#include <atomic>

#ifdef KESTRUNE_PLAIN_THREADS
#include <future>
#include <vector>
#else
#include <tbb/parallel_for.h>
#endif

#include "platform/processor.h"

namespace platform {
namespace {

void RunWorkers(int workerCount, const std::function<void()>& worker) {
#ifdef KESTRUNE_PLAIN_THREADS
    std::vector<std::future<void>> others;
    for (int i = 1; i < workerCount; ++i) others.push_back(std::async(std::launch::async, worker));
    worker();
    for (auto& other : others) other.get();
#else
    tbb::parallel_for(0, workerCount, [&](int) { worker(); }, tbb::simple_partitioner());
#endif
}

}  // namespace

void ParallelFor(int count, const std::function<void(int index)>& body, int maxThreads) {
    std::atomic<int> next = 0;
    const auto worker = [&] {
        for (int index = next++; index < count; index = next++) body(index);
    };
    const int workerCount = count <= 1 ? 1 : std::min(count, maxThreads > 0 ? maxThreads : ProcessorCount());
    if (workerCount == 1) return worker();
    RunWorkers(workerCount, worker);
}

}  // namespace platform
