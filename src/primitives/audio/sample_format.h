// Conversion between stored linear PCM samples and floats whose full scale is 1.0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"

namespace primitives {

enum class SampleCoding {
    Signed,    ///< 1 to 4 bytes
    Unsigned,  ///< 1 to 3 bytes, with silence at half the range
    Float,     ///< 4 bytes, copied bit for bit
};

struct SampleFormat {
    int bytes = 2;
    SampleCoding coding = SampleCoding::Signed;
    bool bigEndian = false;
};

/// Each array is indexed by the sample's size in bytes, less one. Nothing needs to be aligned.
struct SampleFormatKernels {
    using ToFloat = void (*)(const uint8_t* source, SampleFormat format, float* destination, size_t count);
    using FromFloat = void (*)(const float* source, uint8_t* destination, SampleFormat format, size_t count);

    std::array<ToFloat, 4> toFloat;
    /// Integers saturate, and a NaN becomes silence. Ties go away from zero, but in 24 bits to the even value.
    std::array<FromFloat, 4> fromFloat;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const SampleFormatKernels& SampleFormats(CpuLevel level = SelectedCpuLevel());

extern const SampleFormatKernels kAvx2SampleFormats;

}  // namespace primitives
