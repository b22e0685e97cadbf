// Parallel loops on the process's shared pool of worker threads.
#pragma once

#include <functional>

namespace platform {

/// Calls `body` once for every index in [0, count) and returns when all calls have ended. At most `maxThreads` calls
/// run at a time (0: one for each processor; 1: in order, on the caller's thread). Indices are started in rising order,
/// so a call may wait for the progress of a lower index, provided that it starts no parallel loop itself. An exception
/// from `body` is thrown again here, once the calls under way have ended; no index starts after it. Where the system
/// refuses to start a thread (a limit on the address space or on the number of threads), the loop runs on fewer, down
/// to the caller's alone.
void ParallelFor(int count, const std::function<void(int index)>& body, int maxThreads = 0);

}  // namespace platform
