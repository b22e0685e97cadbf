// The processors that this process may run on, and its threads' share of them.
#pragma once

namespace platform {

/// The number of processors in the process's affinity mask; at least 1.
int ProcessorCount();

/// Whether the processor has AVX2, FMA and BMI2 and the operating system saves the AVX registers.
bool ProcessorHasAvx2();

/// The system's number for the calling thread.
int CurrentThreadId();

/// Priorities run from -2, the lowest, to 2, the highest. Raising one takes privileges.
int ThreadPriority(int threadId);
bool SetThreadPriority(int threadId, int priority);

}  // namespace platform
