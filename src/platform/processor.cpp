/*
 * Reports the processors and their abilities, and maps the priorities -2 to 2 onto Linux nice
 * values.
 */
#include "platform/processor.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace platform {
namespace {

// A higher priority is a lower nice value: 2 becomes -10, and -2 becomes 10.
constexpr int kNicenessPerPriority = -5;

}  // namespace

int ProcessorCount() {
    cpu_set_t mask;
    // This fails where the kernel's mask is larger than `cpu_set_t`; the count below then stands
    // in.
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) return CPU_COUNT(&mask);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int DefaultThreadCount(int most, int processors) {
    return std::max(1, std::min(processors, most));
}

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
}

int CurrentThreadId() {
    return gettid();
}

int ThreadPriority(int threadId) {
    // The division drops the remainder, so nice 3 reads as 0; nice 19 gives -3, which is clamped
    // to -2.
    return std::clamp(getpriority(PRIO_PROCESS, threadId) / kNicenessPerPriority, -2, 2);
}

bool SetThreadPriority(int threadId, int priority) {
    return setpriority(PRIO_PROCESS, threadId, std::clamp(priority, -2, 2) * kNicenessPerPriority) == 0;
}

}  // namespace platform
