// The inner loops that only an encoder of VC-1 needs: the forward transform with its quantiser, and a coarse search.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "primitives/cpu.h"
#include "primitives/vc1/inverse_transform.h"

namespace primitives::vc1 {

/// A level's magnitude is (that of the coefficient + `bias`) * `reciprocal` / 65536, or 0 if that is negative.
struct ForwardQuantizer {
    int16_t bias = 0;
    uint16_t reciprocal = 0;
};

struct EncodingKernels {
    /// The 64 coefficients, in raster order, of `source` less `prediction`.
    void (*transform8x8)(int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride,
                         const uint8_t* prediction, ptrdiff_t predictionStride);
    /// Turns 64 coefficients into levels. Bit i of the result is set if level i is not zero.
    uint64_t (*quantize)(int16_t* coefficients, ForwardQuantizer quantizer);
    /// `transform8x8` and then `quantize`, in one.
    uint64_t (*transformQuantize8x8)(int16_t* levels, const uint8_t* source, ptrdiff_t sourceStride,
                                     const uint8_t* prediction, ptrdiff_t predictionStride, ForwardQuantizer quantizer);
    /// The SADs of a 4x4 block at `count` successive positions of a row. It works as if `count` were rounded up to a
    /// multiple of 16, and may read 8 bytes past the last of those positions.
    void (*sadsAlongRow4x4)(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                            ptrdiff_t referenceStride, int count);
    /// The SADs of a 2x2 block at `count` successive positions of a row and of the row below it. It reads no sample
    /// beyond the one right of the last position.
    void (*sadsAlongRow2x2)(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* reference,
                            ptrdiff_t referenceStride, int count);
    /// The SADs of an 8x8 block against the nine at `corner` and up to two samples right of and below it, row by row.
    /// It reads 16 bytes of each of the ten rows from `corner` on.
    void (*sadsOf8x8Around)(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* corner,
                            ptrdiff_t stride);
    /// The SADs of a 4x4 block against the nine at `corner` and up to two samples right of and below it, row by row.
    /// It reads 8 bytes of each of the six rows from `corner` on.
    void (*sadsOf4x4Around)(uint16_t* sads, const uint8_t* source, ptrdiff_t sourceStride, const uint8_t* corner,
                            ptrdiff_t stride);
    /// By the logarithm of the side less one: `count` samples of a row, each the rounded mean of a square of 2 or 4
    /// samples a side, whose rows lie `stride` apart from `source` on.
    std::array<void (*)(uint8_t* target, const uint8_t* source, ptrdiff_t stride, int count), 2> averageSquares;
    /// The least of the `count` values, or 65535 if there are none.
    uint16_t (*least)(const uint16_t* values, int count);
    /// How many of the `count` values are at most `threshold`, or, once more than `limit` of them are, some number
    /// above `limit`. `count` is below 2 to the 19th.
    int (*countAtMost)(const uint16_t* values, int count, uint16_t threshold, int limit);
    /// Writes the indexes of those values in increasing order, and returns their number.
    int (*findAtMost)(const uint16_t* values, int count, uint16_t threshold, uint16_t* indexes);
};

/// The fastest kernels that `level` allows. Every level gives the same results.
const EncodingKernels& Encoding(CpuLevel level = SelectedCpuLevel());

extern const EncodingKernels kAvx2EncodingKernels;

/// The horizontal pass keeps four of the basis's 15 fraction bits, and the vertical one none.
inline constexpr int kForwardRowShift = 11;
inline constexpr int kForwardColumnShift = 19;

/// The inverse transform's basis, scaled by 32 over each function's squared norm so that the two cancel (Annex A.2).
inline constexpr auto kForwardBasis8 = [] {
    std::array<std::array<int16_t, 8>, 8> basis{};
    for (int frequency = 0; frequency < 8; ++frequency) {
        int norm = 0;
        for (const int value : kBasis8[frequency]) norm += value * value;
        for (int i = 0; i < 8; ++i)
            basis[frequency][i] = static_cast<int16_t>(kBasis8[frequency][i] * (32 << 15) / norm);
    }
    return basis;
}();

inline constexpr auto kForwardBasis4 = [] {
    std::array<std::array<int16_t, 4>, 4> basis{};
    for (int frequency = 0; frequency < 4; ++frequency) {
        int norm = 0;
        for (const int value : kBasis4[frequency]) norm += value * value;
        for (int i = 0; i < 4; ++i)
            basis[frequency][i] = static_cast<int16_t>(kBasis4[frequency][i] * (32 << 15) / norm);
    }
    return basis;
}();

/// The coefficients of `source` less `prediction` by the sub-blocks of `type`, each at the place of its samples: rows
/// of eight, as `InverseTransformKernels::add` takes them from a sub-block's corner. A plain loop: the variable-size
/// transforms have no vector version.
void ForwardTransform(TransformType type, int16_t* coefficients, const uint8_t* source, ptrdiff_t sourceStride,
                      const uint8_t* prediction, ptrdiff_t predictionStride);

}  // namespace primitives::vc1
