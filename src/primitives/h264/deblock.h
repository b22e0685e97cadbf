// H.264 8.7.2: the deblocking filter: boundary strengths between inter blocks, and the filtering of one edge.
#pragma once

#include <array>

#include "primitives/h264/deblock_tables.h"
#include "primitives/h264/motion.h"
#include "primitives/h264/sample.h"

namespace primitives::h264 {

enum EdgeDirection : uint8_t { kVerticalEdge, kHorizontalEdge };

/// bS of the four quarters of an edge, a byte each, the first in the lowest. Either all are 4, or none is.
using EdgeStrengths = uint32_t;

constexpr EdgeStrengths UniformStrengths(int strength) {
    return 0x01010101U * strength;
}

/// By `EdgeDirection`, then from the macroblock's own edge inwards.
using MacroblockStrengths = std::array<std::array<EdgeStrengths, 4>, 2>;

/// In units of 8-bit samples.
struct alignas(8) EdgeThresholds {
    std::array<int8_t, 4> tc0;
    uint16_t alpha;
    uint16_t beta;

    /// Whether a sample could change.
    bool Active() const { return alpha != 0 && beta != 0; }
};

/// 8.7.2.2: the thresholds for the mean quantiser of the two sides, FilterOffsetA and FilterOffsetB.
inline EdgeThresholds ThresholdsFor(int qp, int offsetA, int offsetB) {
    constexpr int kLastIndex = kAlpha.size() - 1;
    const int indexA = std::clamp(qp + offsetA, 0, kLastIndex);
    return {kTc0[indexA], kAlpha[indexA], kBeta[std::clamp(qp + offsetB, 0, kLastIndex)]};
}

/// An edge is given by the first sample to its right or below it. At a vertical edge, up to 14 samples to its right may
/// be read.
template <class Sample>
struct DeblockKernels {
    /// 16 samples long. Reads four samples on each side, and may store any of them.
    using Luma = void (*)(Sample* edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds thresholds,
                          int bitDepth);
    /// 8 samples long, in both planes. Reads two samples on each side, and may store any of them.
    using Chroma = void (*)(ChromaPair<Sample> edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds cb,
                            EdgeThresholds cr, int bitDepth);
    /// 8.7.2.1 for inter macroblocks of the same frame or field kind. Bit 4y + x of `coded` says that the block in
    /// column x and row y, or the one to its left, has coefficients; bit 16 + 4y + x says it of that block and the one
    /// above. Vectors differ from `verticalLimit` on.
    using Strengths = void (*)(const MacroblockMotion& current, const MacroblockMotion& left,
                               const MacroblockMotion& top, uint32_t coded, int verticalLimit,
                               MacroblockStrengths& strengths);

    /// By `EdgeDirection`, then for strengths below 4 [0] and of 4 [1].
    std::array<std::array<Luma, 2>, 2> luma;
    std::array<std::array<Chroma, 2>, 2> chroma;
    Strengths interStrengths;
};

/// The fastest kernels that `level` allows. Every level gives the same results.
template <class Sample>
const DeblockKernels<Sample>& Deblock(CpuLevel level = SelectedCpuLevel());

/// Replaces the kernels that have an AVX2 version.
void UseAvx2Deblock(DeblockKernels<uint8_t>& kernels);
void UseAvx2Deblock(DeblockKernels<uint16_t>& kernels);

/// A vertical edge of `rows` (4, 8 or 16) samples in one plane: for the edges between frame and field macroblocks.
template <class Sample>
void FilterPartialEdge(Sample* edge, ptrdiff_t stride, int rows, bool chroma, EdgeStrengths strengths,
                       EdgeThresholds thresholds, int bitDepth);

}  // namespace primitives::h264
