/*
 * Applies the H.264 deblocking filter line by line in plain C++ and derives the strengths of edges
 * between inter blocks. FilterEdge walks an edge in quarters, tests each line against the
 * thresholds and hands it to FilterNormally or FilterStrongly. These write into the picture in
 * place, so samples needed later are read first. PlainKernels collects the functions in a table
 * that Deblock passes to SelectKernels, while FilterPartialEdge calls FilterEdge directly.
 */
#include "primitives/h264/deblock.h"

#include <cstdlib>

namespace primitives::h264 {
namespace {

constexpr int kStrongest = 4;

// One side of an edge along one line: index 0 is the sample next to the edge.
template <class Sample>
struct Side {
    Sample* nearest;
    // Step from one sample to the next one away from the edge. It is negative for the p side, so
    // both sides use the same indices.
    ptrdiff_t outwards;

    int operator[](int index) const { return nearest[index * outwards]; }
    void Set(int index, int value) const { nearest[index * outwards] = static_cast<Sample>(value); }
};

// 8.7.2.3.
template <bool kChroma, class Sample>
void FilterNormally(Side<Sample> p, Side<Sample> q, int beta, int tc0, int bitDepth) {
    const int p0 = p[0];
    const int q0 = q[0];
    // Taken before the loop below, which overwrites p1 and q1. With p all 10, q all 18 and tc0 = 1
    // in luma, delta = (32 - 8 + 4) >> 3 = 3. Both sides are smooth and raise tc to 3, so p0
    // becomes 13 and q0 15, while p1 moves only to 11.
    const int delta = (4 * (q0 - p0) + p[1] - q[1] + 4) >> 3;
    int tc = kChroma ? tc0 + 1 : tc0;
    if constexpr (!kChroma) {
        for (const Side<Sample>& side : {p, q}) {
            if (std::abs(side[2] - side[0]) >= beta) continue;
            // Unclamped, the step would land on the mean of side[2] and the middle of the edge, so
            // the result stays in range without ClipSample.
            side.Set(1, side[1] + std::clamp((side[2] + ((p0 + q0 + 1) >> 1) - 2 * side[1]) >> 1, -tc0, tc0));
            ++tc;
        }
    }
    p.Set(0, ClipSample<Sample>(p0 + std::clamp(delta, -tc, tc), bitDepth));
    q.Set(0, ClipSample<Sample>(q0 - std::clamp(delta, -tc, tc), bitDepth));
}

// 8.7.2.4 for the side `p`; `q0` and `q1` are the other side's samples before filtering.
template <bool kChroma, class Sample>
void FilterStrongly(Side<Sample> p, int q0, int q1, int alpha, int beta) {
    // The chroma test comes first so that p[2] is not read: chroma kernels read only two samples
    // on each side.
    if (kChroma || std::abs(p[2] - p[0]) >= beta || std::abs(p[0] - q0) >= (alpha >> 2) + 2) {
        return p.Set(0, (2 * p[1] + p[0] + q1 + 2) >> 2);
    }
    // Summed before p0 and p1 are overwritten. p2 is written last because both other results still
    // read it.
    const int middle = p[1] + p[0] + q0;
    p.Set(0, (p[2] + 2 * middle + q1 + 4) >> 3);
    p.Set(1, (p[2] + middle + 2) >> 2);
    p.Set(2, (2 * p[3] + 3 * p[2] + middle + 4) >> 3);
}

template <bool kChroma, class Sample>
void FilterEdge(Sample* edge, ptrdiff_t across, ptrdiff_t along, int length, EdgeStrengths strengths,
                EdgeThresholds thresholds, int bitDepth) {
    const int scale = 1 << (bitDepth - 8);
    const int alpha = thresholds.alpha * scale;
    const int beta = thresholds.beta * scale;
    // Each pass takes a quarter's strength from the lowest byte. The loop ends once only zero
    // bytes remain; a zero quarter before a non-zero one is stepped over.
    for (; strengths != 0; strengths >>= 8, edge += length / 4 * along) {
        const int strength = strengths & 0xFF;
        for (int i = 0; i < length / 4 && strength != 0; ++i) {
            const Side<Sample> p{edge + i * along - across, -across};
            const Side<Sample> q{edge + i * along, across};
            // Saved because filtering the p side overwrites them before the q side needs them.
            const int p0 = p[0];
            const int p1 = p[1];
            // The limits are strict, so with an alpha or beta of 0 no line is filtered.
            if (std::abs(p0 - q[0]) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q[1] - q[0]) >= beta) continue;
            if (strength < kStrongest) {
                FilterNormally<kChroma>(p, q, beta, thresholds.tc0[strength] * scale, bitDepth);
            } else {
                FilterStrongly<kChroma>(p, q[0], q[1], alpha, beta);
                FilterStrongly<kChroma>(q, p0, p1, alpha, beta);
            }
        }
    }
}

template <class Sample, EdgeDirection kDirection>
void FilterLuma(Sample* edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds thresholds, int bitDepth) {
    constexpr bool kVertical = kDirection == kVerticalEdge;
    FilterEdge<false>(edge, kVertical ? 1 : stride, kVertical ? stride : 1, 16, strengths, thresholds, bitDepth);
}

template <class Sample, EdgeDirection kDirection>
void FilterChroma(ChromaPair<Sample> edge, ptrdiff_t stride, EdgeStrengths strengths, EdgeThresholds cb,
                  EdgeThresholds cr, int bitDepth) {
    const ptrdiff_t across = kDirection == kVerticalEdge ? 1 : stride;
    const ptrdiff_t along = kDirection == kVerticalEdge ? stride : 1;
    FilterEdge<true>(edge.cb, across, along, 8, strengths, cb, bitDepth);
    FilterEdge<true>(edge.cr, across, along, 8, strengths, cr, bitDepth);
}

struct BlockMotion {
    std::array<MotionVector, 2> vectors;
    std::array<int, 2> pictures;
};

BlockMotion MotionAt(const MacroblockMotion& motion, int x, int y) {
    return {{motion.vectors[0][4 * y + x], motion.vectors[1][4 * y + x]},
            {motion.pictures[0][QuadrantAt(x, y)], motion.pictures[1][QuadrantAt(x, y)]}};
}

bool MoveAlike(const BlockMotion& p, const BlockMotion& q, int verticalLimit) {
    const auto match = [&](int listP, int listQ) {
        return p.pictures[listP] == q.pictures[listQ] && std::abs(p.vectors[listP].x - q.vectors[listQ].x) < 4 &&
               std::abs(p.vectors[listP].y - q.vectors[listQ].y) < verticalLimit;
    };
    // Two blocks may name the same pictures in opposite lists, so the pairs are also compared
    // crosswise. One complete pairing is enough.
    return (match(0, 0) && match(1, 1)) || (match(0, 1) && match(1, 0));
}

void InterStrengths(const MacroblockMotion& current, const MacroblockMotion& left, const MacroblockMotion& top,
                    uint32_t coded, int verticalLimit, MacroblockStrengths& strengths) {
    strengths = {};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            const auto strength = [&](const BlockMotion& other, int firstBit) -> EdgeStrengths {
                if ((coded >> (firstBit + 4 * y + x) & 1) != 0) return 2;
                return MoveAlike(MotionAt(current, x, y), other, verticalLimit) ? 0 : 1;
            };
            // Column 0 wraps to column 3 of the left macroblock. For x = 0 and y = 2 the strength
            // goes to bits 16 to 23 of the first vertical edge. The |= relies on the clearing
            // above.
            strengths[kVerticalEdge][x] |= strength(MotionAt(x > 0 ? current : left, (x + 3) % 4, y), 0) << 8 * y;
            strengths[kHorizontalEdge][y] |= strength(MotionAt(y > 0 ? current : top, x, (y + 3) % 4), 16) << 8 * x;
        }
    }
}

template <class Sample>
DeblockKernels<Sample> PlainKernels() {
    DeblockKernels<Sample> kernels{.interStrengths = InterStrengths};
    // Both slots get the same function, since FilterEdge picks the filter for each quarter itself.
    kernels.luma[kVerticalEdge].fill(FilterLuma<Sample, kVerticalEdge>);
    kernels.luma[kHorizontalEdge].fill(FilterLuma<Sample, kHorizontalEdge>);
    kernels.chroma[kVerticalEdge].fill(FilterChroma<Sample, kVerticalEdge>);
    kernels.chroma[kHorizontalEdge].fill(FilterChroma<Sample, kHorizontalEdge>);
    return kernels;
}

}  // namespace

template <class Sample>
const DeblockKernels<Sample>& Deblock(CpuLevel level) {
    constexpr void (*useAvx2)(DeblockKernels<Sample>&) = UseAvx2Deblock;
    return SelectKernels<Sample, PlainKernels<Sample>, useAvx2>(level);
}

template <class Sample>
void FilterPartialEdge(Sample* edge, ptrdiff_t stride, int rows, bool chroma, EdgeStrengths strengths,
                       EdgeThresholds thresholds, int bitDepth) {
    const auto filter = chroma ? FilterEdge<true, Sample> : FilterEdge<false, Sample>;
    filter(edge, 1, stride, rows, strengths, thresholds, bitDepth);
}

// The templates are defined in this source file, so other sources can link only to the sample
// types instantiated here.
template const DeblockKernels<uint8_t>& Deblock(CpuLevel);
template const DeblockKernels<uint16_t>& Deblock(CpuLevel);
template void FilterPartialEdge(uint8_t*, ptrdiff_t, int, bool, EdgeStrengths, EdgeThresholds, int);
template void FilterPartialEdge(uint16_t*, ptrdiff_t, int, bool, EdgeStrengths, EdgeThresholds, int);

}  // namespace primitives::h264
