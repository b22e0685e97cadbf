// What the processors that this process may run on can do.
#pragma once

namespace platform {

/// The number of processors in the process's affinity mask; at least 1.
int ProcessorCount();

/// Whether the processor has AVX2, FMA and BMI2 and the operating system saves the AVX registers.
bool ProcessorHasAvx2();

}  // namespace platform
