// Which version of each family of inner loops runs on this processor.
#pragma once

namespace primitives {

enum class CpuLevel {
    Plain,  ///< Portable C++, which defines every kernel's result.
    Avx2,   ///< AVX2, FMA and BMI2.
};

/// The highest level that this processor runs.
CpuLevel SupportedCpuLevel();

/// The level that codecs ask their kernel tables for: the supported one, unless a `ScopedCpuLevel` lowers it.
CpuLevel SelectedCpuLevel();

/// Lowers the selected level for the whole process while it lives, so that tests reach the plain kernels.
class ScopedCpuLevel {
public:
    explicit ScopedCpuLevel(CpuLevel level);
    ~ScopedCpuLevel();
    ScopedCpuLevel(const ScopedCpuLevel&) = delete;
    ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;

private:
    CpuLevel previous_;
};

}  // namespace primitives
