/*
 * Softens block edges and ringing in a decoded picture before it is shown. Apply first deblocks,
 * then derings the result, and both steps write to pictures of the filter's own, so the decoder's
 * reference stays as it was. The result refers to the input or to one of those two pictures, whose
 * content lasts only until the next call. The quantiser sets the strength: larger values let
 * larger differences be smoothed.
 */
#include "core/mpeg4/decoder/post_filter.h"

#include <algorithm>
#include <cstdlib>
#include <span>

namespace qre::mpeg4 {
namespace {

using Line = std::array<int, 10>;  // Five samples on either side of an edge.

// Rounds to the nearest, with halves away from zero: 12 gives 2, -12 gives -2 and 11 gives 1.
int DivideBy8(int value) {
    return (value + (value < 0 ? -4 : 4)) / 8;
}

void SmoothLine(const Line& v, uint8_t* first, ptrdiff_t step, int quant) {
    constexpr int kTaps[] = {1, 1, 2, 2, 4, 2, 2, 1, 1};
    const auto [least, most] = std::ranges::minmax(std::span(v).subspan(1, 8));
    // A range this wide is taken for real picture content, and the line stays unfiltered.
    if (most - least >= 2 * quant) return;

    Line padded = v;
    // An outer sample that differs too much lies beyond another edge, so its inner neighbour
    // stands in for it.
    if (std::abs(v[1] - v[0]) >= quant) padded[0] = v[1];
    if (std::abs(v[8] - v[9]) >= quant) padded[9] = v[8];
    for (int n = 1; n <= 8; ++n) {
        // The taps add up to 16, so the initial 8 rounds the division and a constant line keeps
        // its value.
        int sum = 8;
        for (int k = -4; k <= 4; ++k) sum += kTaps[k + 4] * padded[std::clamp(n + k, 0, 9)];
        first[n * step] = static_cast<uint8_t>(sum / 16);
    }
}

void SoftenStep(const Line& v, uint8_t* first, ptrdiff_t step, int quant) {
    const auto frequency = [&](int k) { return DivideBy8(2 * v[k] - 5 * v[k + 1] + 5 * v[k + 2] - 2 * v[k + 3]); };
    const int across = frequency(3);
    if (std::abs(across) >= quant) return;

    const int least = std::min({std::abs(frequency(1)), std::abs(across), std::abs(frequency(5))});
    const int half = (v[4] - v[5]) / 2;
    // The change never goes past the middle of the step. With 10s on the left, 20s on the right
    // and a quantiser of 8, across is 4 and least is 0, so the change is -3 and the two samples
    // become 13 and 17.
    const int change =
        std::clamp(DivideBy8(5 * ((across < 0 ? -least : least) - across)), std::min(half, 0), std::max(half, 0));
    first[4 * step] = static_cast<uint8_t>(v[4] - change);
    first[5 * step] = static_cast<uint8_t>(v[5] + change);
}

std::array<int, kBlockCount> DeringThresholds(const MacroblockSamples& samples) {
    std::array<int, kBlockCount> thresholds{};
    std::array<int, kBlockCount> ranges{};
    for (int block = 0; block < kBlockCount; ++block) {
        int least = 255;
        int most = 0;
        for (int i = 0; i < 64; ++i) {
            const int sample = *samples.Block(block).At(i % 8, i / 8).origin;
            least = std::min(least, sample);
            most = std::max(most, sample);
        }
        thresholds[block] = (most + least + 1) / 2;
        ranges[block] = most - least;
    }
    const auto widest = std::max_element(ranges.begin(), ranges.begin() + 4) - ranges.begin();
    for (int block = 0; block < 4; ++block) {
        // A quiet block beside a busy one takes over the threshold of the busiest luma block,
        // whose ringing may reach into it.
        if (ranges[widest] >= 64 && ranges[block] < 32) thresholds[block] = thresholds[widest];
        // In a nearly flat macroblock the threshold of 0 puts all samples on the same side, so
        // DeringBlock smooths every one of them.
        if (ranges[widest] < 16) thresholds[block] = 0;
    }
    return thresholds;
}

// Smooths the samples that lie, with all their neighbours, on one side of the threshold.
void DeringBlock(Samples source, Samples target, int threshold, int quant) {
    for (int i = 0; i < 64; ++i) {
        const Samples centre = source.At(i % 8, i / 8);
        int above = 0;
        int sum = 8;
        for (int k = 0; k < 9; ++k) {
            const int sample = *centre.At(k % 3 - 1, k / 3 - 1).origin;
            above += sample >= threshold ? 1 : 0;
            // The weights are 1 2 1, 2 4 2 and 1 2 1, which add up to 16.
            sum += sample << (k % 3 % 2 + k / 3 % 2);
        }
        if (above != 0 && above != 9) continue;
        // No sample moves by more than half the quantiser; with a quantiser of 1 nothing changes.
        const int smoothed = std::clamp(sum >> 4, *centre.origin - quant / 2, *centre.origin + quant / 2);
        *target.At(i % 8, i / 8).origin = static_cast<uint8_t>(smoothed);
    }
}

}  // namespace

const Picture& PostFilter::Apply(const Picture& picture, int width, int height, int quant) {
    const bool deblocks = deblock != Switches{};
    if (deblocks) deblocked_ = picture;
    for (int index = 0; index < 3; ++index) {
        // A chroma block covers 16 luma samples, so a width of 176 gives 22 luma but 11 chroma
        // columns.
        const int span = index == 0 ? 8 : 16;
        if (deblock[index]) Deblock(deblocked_.GetPlane(index), (width + 7) / span, (height + 7) / span, quant);
    }
    const Picture& source = deblocks ? deblocked_ : picture;
    if (dering == Switches{}) return source;
    Dering(source, quant);
    return deringed_;
}

void PostFilter::FilterEdge(uint8_t* edge, ptrdiff_t step, int quant) const {
    // The edge lies between line[4] and line[5]; the pointer passed in is the sample just after
    // it.
    uint8_t* first = edge - 5 * step;
    Line line;
    for (int i = 0; i < 10; ++i) line[i] = first[i * step];
    int flat = 0;
    for (int i = 0; i < 9; ++i) flat += std::abs(line[i] - line[i + 1]) <= flatStep ? 1 : 0;
    (flat >= flatCount ? SmoothLine : SoftenStep)(line, first, step, quant);
}

// `columns` and `rows` count blocks. The vertical edges of a row follow the horizontal ones above and below it.
void PostFilter::Deblock(const Plane& plane, int columns, int rows, int quant) const {
    const Samples samples{plane.origin, plane.stride};
    for (int row = 0; row < rows; ++row) {
        for (int x = 0; row + 1 < rows && x < 8 * columns; ++x)
            FilterEdge(samples.At(x, 8 * row + 8).origin, plane.stride, quant);
        for (int y = 8 * row; y < 8 * row + 8; ++y) {
            for (int column = 1; column < columns; ++column) FilterEdge(samples.At(8 * column, y).origin, 1, quant);
        }
    }
}

// Blocks on the edge of their plane stay as they are.
void PostFilter::Dering(const Picture& source, int quant) {
    deringed_ = source;
    const int mbWidth = source.GetPlane(0).width / 16;
    const int mbHeight = source.GetPlane(0).height / 16;
    for (int index = 0; index < mbWidth * mbHeight; ++index) {
        const int column = index % mbWidth;
        const int row = index / mbWidth;
        const MacroblockSamples samples = source.Macroblock(column, row);
        const auto thresholds = DeringThresholds(samples);
        for (int block = 0; block < kBlockCount; ++block) {
            // A luma block can have its neighbour within the same macroblock: in the first column
            // block 0 is on the border, but block 1 is not. A chroma block needs macroblocks on
            // both sides.
            const auto inside = [&](int macroblock, int half, int count) {
                return (macroblock > 0 || (block < 4 && half == 1)) &&
                       (macroblock + 1 < count || (block < 4 && half == 0));
            };
            // Blocks 0 to 3 use the luma switch, block 4 the second and block 5 the third.
            if (!dering[std::max(block - 3, 0)] || !inside(column, block % 2, mbWidth) ||
                !inside(row, block / 2, mbHeight))
                continue;
            DeringBlock(samples.Block(block), deringed_.Macroblock(column, row).Block(block), thresholds[block], quant);
        }
    }
}

}  // namespace qre::mpeg4
