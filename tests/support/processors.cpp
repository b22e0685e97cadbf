#include "support/processors.h"

#include <dlfcn.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>

namespace test {
namespace {

std::atomic<int> simulatedCount{0};  // 0: the real mask.

}  // namespace

SimulatedProcessors::SimulatedProcessors(int count) {
    if (count < 1 || count > CPU_SETSIZE) throw std::invalid_argument("no such number of processors");
    int none = 0;
    if (!simulatedCount.compare_exchange_strong(none, count)) throw std::logic_error("processors already simulated");
}

SimulatedProcessors::~SimulatedProcessors() {
    simulatedCount = 0;
}

}  // namespace test

// Defined by the program, this takes the place of the C library's for the library under test too.
extern "C" [[gnu::visibility("default")]] int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* mask) noexcept {
    using Function = int (*)(pid_t, size_t, cpu_set_t*);
    static const auto real = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "sched_getaffinity"));
    const int count = test::simulatedCount;
    if (count == 0 || pid != 0 || size < CPU_ALLOC_SIZE(count)) return real(pid, size, mask);
    CPU_ZERO_S(size, mask);
    for (int processor = 0; processor < count; ++processor) CPU_SET_S(processor, size, mask);
    return 0;
}
