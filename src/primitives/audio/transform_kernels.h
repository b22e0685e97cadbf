// The inner loops behind `Fft` and `Dct4`, and the tables that those classes prepare for them.
#pragma once

#include "primitives/cpu.h"

namespace primitives {

inline constexpr int kMaxFftSize = 2048;
/// Floats in the widest vector.
inline constexpr int kTransformLanes = 8;

struct RotationTable {
    const float* re;
    const float* im;
};

struct FftTables {
    int size;
    RotationTable roots;      ///< w^n, with w = exp(-2 pi i / size)
    RotationTable laneRoots;  ///< w^(row x lane) at row x `kTransformLanes` + lane
};

/// A DCT-IV is a complex FFT of half its size between two rotations.
struct Dct4Tables {
    FftTables fft;
    RotationTable before;
    RotationTable after;
};

struct TransformKernels {
    void (*fft)(const FftTables& tables, float* real, float* imaginary);
    void (*dct4)(const Dct4Tables& tables, const float* in, float* out, int blocks);
};

/// The fastest kernels that `level` allows. The levels agree to rounding.
const TransformKernels& Transforms(CpuLevel level);

extern const TransformKernels kAvx2Transforms;

}  // namespace primitives
