// The processors that this process may run on, and its threads' share of them.
#pragma once

namespace platform {

/// The number of processors in the process's affinity mask; at least 1.
int ProcessorCount();

/// The threads that a codec takes when its caller names no count: one for each of `processors`, but at most `most`
/// (and at least 1), since every thread holds pictures of its own and the memory and delay must not grow with the
/// machine.
int DefaultThreadCount(int most, int processors = ProcessorCount());

/// Whether the processor has AVX2, FMA and BMI2 and the operating system saves the AVX registers.
bool ProcessorHasAvx2();

/// The system's number for the calling thread.
int CurrentThreadId();

/// Priorities run from -2, the lowest, to 2, the highest. Raising one takes privileges.
int ThreadPriority(int threadId);
bool SetThreadPriority(int threadId, int priority);

}  // namespace platform
