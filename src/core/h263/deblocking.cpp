/*
 * Smooths the 8x8 block edges of a decoded frame in place. Deblock goes through the rows,
 * FilterRow picks the edges and their quantiser from the macroblock records, and FilterEdge copies
 * four samples across an edge into a local buffer, filters them and writes them back. The same
 * arithmetic thus serves both edge directions.
 */
#include "core/h263/deblocking.h"

#include <cstring>

#include "core/syntax/h263/tables.h"

namespace qre::h263 {
namespace {

// Up to 16 lines across an edge, as the samples A, B, C and D of J.3.
struct EdgeSamples {
    uint8_t at[4][16] = {};
};

// Every step stays within 16 bits, which lets the compiler vectorise the loop.
void Filter(EdgeSamples& edge, int16_t strength) {
    using Short = int16_t;
    const auto clamp = [](Short value, Short low, Short high) { return std::min(std::max(value, low), high); };
    for (int i = 0; i < 16; ++i) {
        const Short a = edge.at[0][i];
        const Short b = edge.at[1][i];
        const Short c = edge.at[2][i];
        const Short d = edge.at[3][i];
        // `size` is an eighth of the step across the edge. The correction equals it up to
        // `strength`, then falls to zero at twice that, so that real contours stay: with strength
        // 4, size 3 gives 3, size 6 gives 2 and size 8 gives 0.
        const Short step = a - 4 * b + 4 * c - d;
        const Short size = std::max<Short>(step, -step) >> 3;
        const Short ramp = clamp(2 * strength - size, 0, size);
        const Short inner = step < 0 ? -ramp : ramp;
        const Short outer = clamp(static_cast<Short>(a - d) / 4, -(ramp >> 1), ramp >> 1);
        // The outer samples need no clamping: each moves at most a quarter of the way towards the
        // other, so both stay between their old values.
        edge.at[0][i] = a - outer;
        edge.at[1][i] = clamp(b + inner, 0, 255);
        edge.at[2][i] = clamp(c - inner, 0, 255);
        edge.at[3][i] = d + outer;
    }
}

// Filters two stretches of eight samples, each given by the first sample below, or to the right of, the edge.
template <bool kVertical>
void FilterEdge(const std::array<Samples, 2>& halves, int quant) {
    EdgeSamples edge;
    // One walk serves for loading and storing; only the direction of `copy` differs. Vertical
    // edges are gathered sample by sample, so that the buffer holds them turned by 90 degrees.
    const auto visit = [&](auto copy) {
        for (int half = 0; half < 2; ++half) {
            for (int across = 0; across < 4; ++across) {
                uint8_t* line = &edge.at[across][8 * half];
                if constexpr (kVertical) {
                    for (int i = 0; i < 8; ++i) copy(line + i, halves[half].Row(i) + across - 2, 1);
                } else {
                    copy(line, halves[half].Row(across - 2), 8);
                }
            }
        }
    };
    visit([](uint8_t* local, uint8_t* picture, size_t count) { std::memcpy(local, picture, count); });
    Filter(edge, kFilterStrength[quant]);
    visit([](uint8_t* local, uint8_t* picture, size_t count) { std::memcpy(picture, local, count); });
}

template <bool kVertical>
void FilterRow(Frame& frame, const MotionField& macroblocks, int row, bool modifiedQuant) {
    // The block numbers follow the edge: a vertical one runs through blocks 0 and 2, with the
    // inner edge at 1 and 3. For a horizontal one it is 0 and 1, then 2 and 3.
    constexpr int kNextAlong = kVertical ? 2 : 1;
    constexpr int kNextAcross = 3 - kNextAlong;
    for (Vector mb{0, row}; mb.x < frame.Columns(); ++mb.x) {
        const MacroblockInfo& own = macroblocks[mb];
        if (own.concealed) continue;
        const auto filter = [&](int first, int second, int quant) {
            FilterEdge<kVertical>({frame.Block(mb, first), frame.Block(mb, second)}, quant);
        };
        // Only luma has an edge inside the macroblock, as a chroma block fills its whole plane
        // there.
        if (own.coded) filter(kNextAcross, 3, own.quant);

        const Vector before = mb - (kVertical ? Vector{1, 0} : Vector{0, 1});
        if (before.x < 0 || before.y < 0 || (!own.coded && !macroblocks[before].coded)) continue;
        // The macroblock's own quantiser goes first. That of the neighbour counts only when this
        // one is not coded.
        const int quant = own.coded ? own.quant : macroblocks[before].quant;
        filter(0, kNextAlong, quant);
        filter(4, 5, modifiedQuant ? kChromaQuant[quant] : quant);
    }
}

}  // namespace

void Deblock(Frame& frame, const MotionField& macroblocks, bool modifiedQuant) {
    // The vertical edges lag one row behind. Filtering the top edge of a row still changes the
    // last two lines of the row above, and those must be final before its vertical edges are
    // filtered. The extra round at the end finishes the last row.
    for (int row = 0; row <= frame.Rows(); ++row) {
        if (row < frame.Rows()) FilterRow<false>(frame, macroblocks, row, modifiedQuant);
        if (row > 0) FilterRow<true>(frame, macroblocks, row - 1, modifiedQuant);
    }
}

}  // namespace qre::h263
