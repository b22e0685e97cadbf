#include "platform/processor.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform {

int ProcessorCount() {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0) return CPU_COUNT(&mask);
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

bool ProcessorHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi2");
}

}  // namespace platform
