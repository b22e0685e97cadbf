/*
 * Filters samples across block edges one line at a time, in portable code. The smoothing and
 * deblocking routines each exist once, written in terms of a step across the edge and a step along
 * it. The horizontal and vertical kernels merely swap those steps, and a table of the four is
 * handed out for levels other than AVX2.
 */
#include "primitives/vc1/edge_filters.h"

#include <algorithm>
#include <cstdlib>

namespace primitives::vc1 {
namespace {

// A valid stream keeps every sum within 16 bits.
void Smooth(int16_t* before, int16_t* after, ptrdiff_t across, ptrdiff_t along) {
    // The sum is cut to 16 bits before the arithmetic shift, as in vector lanes.
    const auto eighth = [](int sum) { return static_cast<int16_t>(static_cast<int16_t>(sum) >> 3); };
    for (int line = 0; line < 8; ++line, before += along, after += along) {
        // The four samples are read before the first write, because each result depends on the old
        // values.
        const int x0 = before[6 * across];
        const int x1 = before[7 * across];
        const int x2 = after[0];
        const int x3 = after[across];
        // The rounding terms 4 and 3 swap places on alternate lines. The weights of each sum add
        // up to 8, so a flat area keeps its value.
        const int r0 = line % 2 == 0 ? 4 : 3;
        const int r1 = 7 - r0;
        before[6 * across] = eighth(7 * x0 + x3 + r0);
        before[7 * across] = eighth(-x0 + 7 * x1 + x2 + x3 + r1);
        after[0] = eighth(x0 + x1 + 7 * x2 - x3 + r0);
        after[across] = eighth(x0 + 7 * x3 + r1);
    }
}

void SmoothVertical(int16_t* left, int16_t* right, ptrdiff_t stride) {
    Smooth(left, right, 1, stride);
}

void SmoothHorizontal(int16_t* upper, int16_t* lower, ptrdiff_t stride) {
    Smooth(upper, lower, stride, 1);
}

// Filters the line whose first sample after the edge is `at`, if it qualifies, and says whether it did.
bool DeblockLine(uint8_t* at, ptrdiff_t across, int strength) {
    // Weighs the four samples around `middle`: 10, 10, 14, 14 give (-8 + 20 + 4) >> 3 = 2, and a
    // flat run gives 0.
    const auto activity = [=](int middle) {
        const uint8_t* p = at + middle * across;
        return (2 * (p[-2 * across] - p[across]) - 5 * (p[-across] - p[0]) + 4) >> 3;
    };
    const int edge = activity(0);
    const int inside = std::min(std::abs(activity(-2)), std::abs(activity(2)));
    const int limit = (at[-across] - at[0]) / 2;
    if (std::abs(edge) >= strength || inside >= std::abs(edge) || limit == 0) return false;

    // With `edge` 2, `inside` 0 and a step from 10 to 14, `wanted` is -10 / 8 = -1 and `limit` is
    // -2, so the samples become 11 and 13.
    const int wanted = 5 * ((edge < 0 ? -inside : inside) - edge) / 8;
    // A correction that would widen the step becomes 0, yet the line still counts as filtered.
    // Stopping at half the step also keeps both samples within 8 bits.
    const int change = std::clamp(wanted, std::min(limit, 0), std::max(limit, 0));
    at[-across] = static_cast<uint8_t>(at[-across] - change);
    at[0] = static_cast<uint8_t>(at[0] + change);
    return true;
}

void Deblock(uint8_t* first, uint8_t* second, ptrdiff_t across, ptrdiff_t along, ptrdiff_t segmentStep, int strength,
             unsigned segments) {
    for (int segment = 0; segment < 4; ++segment) {
        uint8_t* at = (segment < 2 ? first : second) + segment % 2 * segmentStep;
        // The third line is filtered first and decides for its segment: if it does not qualify,
        // the other three stay untouched.
        if ((segments >> segment & 1) == 0 || !DeblockLine(at + 2 * along, across, strength)) continue;
        for (const int line : {0, 1, 3}) DeblockLine(at + line * along, across, strength);
    }
}

void DeblockHorizontal(uint8_t* first, uint8_t* second, ptrdiff_t stride, int strength, unsigned segments) {
    Deblock(first, second, stride, 1, 4, strength, segments);
}

void DeblockVertical(uint8_t* first, uint8_t* second, ptrdiff_t stride, ptrdiff_t segmentStep, int strength,
                     unsigned segments) {
    Deblock(first, second, 1, stride, segmentStep, strength, segments);
}

constexpr EdgeFilterKernels kPlain = {SmoothVertical, SmoothHorizontal, DeblockHorizontal, DeblockVertical};

}  // namespace

const EdgeFilterKernels& EdgeFilters(CpuLevel level) {
    return level == CpuLevel::Avx2 ? kAvx2EdgeFilterKernels : kPlain;
}

}  // namespace primitives::vc1
