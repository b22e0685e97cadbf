// What the H.264 kernels share. `Sample` is `uint8_t`, or `uint16_t` for 8 to 14 bits; strides count samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "primitives/cpu.h"

namespace primitives::h264 {

/// Wide enough for every transform value of a conforming stream.
template <class Sample>
using Coefficient = std::conditional_t<sizeof(Sample) == 1, int16_t, int32_t>;

/// The same place in the two chroma planes.
template <class Sample>
struct ChromaPair {
    Sample* cb;
    Sample* cr;
};

/// 5.7: Clip1.
template <class Sample>
constexpr Sample ClipSample(int value, int bitDepth) {
    return static_cast<Sample>(std::clamp(value, 0, sizeof(Sample) == 1 ? UINT8_MAX : (1 << bitDepth) - 1));
}

/// The table of one family for `level`. `makePlain` gives the portable table, which `useAvx2` improves for the
/// samples whose table it takes.
template <class Sample, auto makePlain, auto useAvx2>
const auto& SelectKernels(CpuLevel level) {
    static const auto plain = makePlain();
    static const auto fastest = [] {
        auto kernels = plain;
        if constexpr (std::is_invocable_v<decltype(useAvx2), decltype(kernels)&>) {
            if (SupportedCpuLevel() == CpuLevel::Avx2) useAvx2(kernels);
        }
        return kernels;
    }();
    return level == CpuLevel::Avx2 ? fastest : plain;
}

}  // namespace primitives::h264
