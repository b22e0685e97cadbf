#include "core/h264dec/samples/block_reconstruction.h"

namespace qre::h264 {
namespace {

using namespace primitives::h264;

// 6.4.11.4: the `IntraNeighbour`s of a block, given those of its macroblock. Positions and `size` count 4x4 blocks.
constexpr unsigned BlockNeighbours(unsigned macroblock, int x, int y, int size) {
    const auto outside = [macroblock](unsigned neighbour) { return (macroblock & neighbour) != 0; };
    const auto leftOfRow = [&](int row) { return outside(row < 2 ? kLeftUpper : kLeftLower); };
    const bool left = x > 0 || leftOfRow(y);
    const bool top = y > 0 || outside(kTop);
    const bool topLeft = x > 0 ? top : y > 0 ? leftOfRow(y - 1) : outside(kTopLeft);
    const int right = x + size;
    const bool topRight = y == 0 ? outside(right < 4 ? kTop : kTopRight)
                                 : right < 4 && kBlockOrder[4 * (y - 1) + right] < kBlockOrder[4 * y + x];
    return kLeft * unsigned{left} | kTop * unsigned{top} | kTopLeft * unsigned{topLeft} |
           kTopRight * unsigned{topRight};
}

// By the neighbours of the macroblock and the raster index of the block.
template <int kSize>
constexpr auto kBlockNeighbours = [] {
    std::array<std::array<uint8_t, 16>, kAllNeighbours + 1> table{};
    for (unsigned macroblock = 0; macroblock < table.size(); ++macroblock) {
        for (int i = 0; i < 16; ++i) table[macroblock][i] = BlockNeighbours(macroblock, i % 4, i / 4, kSize / 4);
    }
    return table;
}();

template <class Needs>
int PossibleMode(int mode, const Needs& needs, unsigned neighbours, int dcMode) {
    return (needs[mode] & ~neighbours) == 0 ? mode : dcMode;
}

}  // namespace

template <class Sample>
auto BlockReconstructor<Sample>::AreaOf(const PlaneSet<Sample>& target, int plane) const -> Area {
    return {target.planes[plane], target.Stride(plane), format_.MbWidth(plane), format_.MbHeight(plane),
            format_.Depth(plane)};
}

template <class Sample>
void BlockReconstructor<Sample>::ReconstructIntra(const Macroblock& record, const PlaneSet<Sample>& target) const {
    const auto* coefficients = static_cast<const Coefficient*>(record.coefficients);
    if (record.type == MbType::Pcm) return CopyPcm(coefficients, target);

    const Area luma = AreaOf(target, 0);
    if (record.type == MbType::Intra16x16) {
        const int mode = PossibleMode(record.lumaMode, kMode16x16Needs, record.neighbours, kDc);
        predict_.luma16x16[mode](luma.origin, luma.stride, record.neighbours, luma.bitDepth);
        coefficients = AddQuadrants(record, luma, record.codedPattern & kLumaPattern, false,
                                    SummingFor(record, mode == kVertical, mode == kHorizontal), coefficients);
    } else {
        coefficients = record.transform8x8 ? ReconstructBlocks<8>(record, luma) : ReconstructBlocks<4>(record, luma);
    }
    if (!format_.HasChroma()) return;

    const int mode = PossibleMode(record.chromaMode, kChromaModeNeeds, record.neighbours, kChromaDc);
    const auto predict = predict_.chroma[format_.chroma - kChroma420][mode];
    predict(target.planes[1], target.chromaStride, record.neighbours, format_.chromaDepth);
    predict(target.planes[2], target.chromaStride, record.neighbours, format_.chromaDepth);
    AddChroma(record, target, SummingFor(record, mode == kChromaVertical, mode == kChromaHorizontal), coefficients);
}

template <class Sample>
void BlockReconstructor<Sample>::AddResidual(const Macroblock& record, const PlaneSet<Sample>& target) const {
    const Coefficient* chroma =
        AddQuadrants(record, AreaOf(target, 0), record.codedPattern & kLumaPattern, record.transform8x8, Summing::None,
                     static_cast<const Coefficient*>(record.coefficients));
    AddChroma(record, target, Summing::None, chroma);
}

template <class Sample>
void BlockReconstructor<Sample>::CopyPcm(const Coefficient* samples, const PlaneSet<Sample>& target) const {
    for (int plane = 0; plane < format_.PlaneCount(); ++plane) {
        const Area area = AreaOf(target, plane);
        for (int y = 0; y < area.height; ++y, samples += area.width)
            std::copy_n(samples, area.width, area.origin + y * area.stride);
    }
}

// Each block is predicted from the finished samples of those before it. Returns the end of their coefficients.
template <class Sample>
template <int kSize>
auto BlockReconstructor<Sample>::ReconstructBlocks(const Macroblock& record, const Area& luma) const
    -> const Coefficient* {
    const auto& predictors = kSize == 4 ? predict_.luma4x4 : predict_.luma8x8;
    const auto add = kSize == 4 ? transform_.add4x4 : transform_.add8x8;
    const auto* coefficients = static_cast<const Coefficient*>(record.coefficients);
    for (int index = 0; index < 16; index += kSize * kSize / 16) {
        const int block = kBlockOrder[index];
        Sample* origin = luma.origin + block / 4 * 4 * luma.stride + block % 4 * 4;
        const unsigned neighbours = kBlockNeighbours<kSize>[record.neighbours][block];
        const int mode = PossibleMode(record.blockModes[block], kBlockModeNeeds, neighbours, kDc);
        predictors[mode](origin, luma.stride, neighbours, luma.bitDepth);
        if ((record.codedBlocks >> block & 1) != 0) {
            if (record.bypass) [[unlikely]] {
                AddUntransformed({origin, luma.stride, kSize, kSize, luma.bitDepth}, 1, kSize,
                                 SummingFor(record, mode == kVertical, mode == kHorizontal), coefficients);
            } else {
                add(origin, luma.stride, coefficients, luma.bitDepth);
            }
        }
        coefficients += (record.codedPattern >> index / 4 & 1) * kSize * kSize;
    }
    return coefficients;
}

// Returns the end of the coefficients.
template <class Sample>
[[gnu::always_inline]] inline auto BlockReconstructor<Sample>::AddQuadrants(const Macroblock& record, const Area& area,
                                                                            unsigned quadrants, bool transform8x8,
                                                                            Summing summing,
                                                                            const Coefficient* coefficients) const
    -> const Coefficient* {
    if (record.bypass) [[unlikely]]
        return AddUntransformed(area, quadrants, transform8x8 ? 8 : 4, summing, coefficients);
    const auto add = transform8x8 ? transform_.add8x8 : transform_.addFour4x4;
    const int twoColumns = area.width / 16;
    for (; quadrants != 0; quadrants &= quadrants - 1, coefficients += kQuadrantSize) {
        const int quadrant = std::countr_zero(quadrants);
        add(area.origin + 8 * ((quadrant >> twoColumns) * area.stride + (quadrant & twoColumns)), area.stride,
            coefficients, area.bitDepth);
    }
    return coefficients;
}

template <class Sample>
void BlockReconstructor<Sample>::AddChroma(const Macroblock& record, const PlaneSet<Sample>& target, Summing summing,
                                           const Coefficient* coefficients) const {
    if ((record.codedPattern & kChromaPattern) == 0) return;
    for (int plane = 1; plane <= 2; ++plane) {
        const Area area = AreaOf(target, plane);
        const unsigned allQuadrants = (1U << area.width * area.height / kQuadrantSize) - 1;
        coefficients = AddQuadrants(record, area, allQuadrants, false, summing, coefficients);
    }
}

template <class Sample>
auto BlockReconstructor<Sample>::SummingFor(const Macroblock& record, bool vertical, bool horizontal) -> Summing {
    // The withdrawn High 4:4:4 profile came before this refinement.
    if (!record.bypass || record.slice->sps->profile_idc == kProfileHigh444) return Summing::None;
    return vertical ? Summing::Down : horizontal ? Summing::Across : Summing::None;
}

// An area of 4x4 samples counts as a quadrant with just its first block.
template <class Sample>
auto BlockReconstructor<Sample>::AddUntransformed(const Area& area, unsigned quadrants, int blockSize, Summing summing,
                                                  const Coefficient* coefficients) -> const Coefficient* {
    std::array<const Coefficient*, 4> starts{};
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if ((quadrants >> quadrant & 1) == 0) continue;
        starts[quadrant] = coefficients;
        coefficients += area.width == 4 ? 16 : kQuadrantSize;
    }
    std::array<int, kMacroblockSize> columnSums{};
    for (int y = 0; y < area.height; ++y) {
        int rowSum = 0;
        for (int x = 0; x < area.width; ++x) {
            const Coefficient* start = starts[y / 8 * (area.width / 8) + x / 8];
            const int place = blockSize == 8 ? y % 8 * 8 + x % 8 : (y & 4) * 8 + (x & 4) * 4 + y % 4 * 4 + x % 4;
            int residual = start != nullptr ? start[place] : 0;
            if (summing == Summing::Down) residual = columnSums[x] += residual;
            if (summing == Summing::Across) residual = rowSum += residual;
            Sample& sample = area.origin[y * area.stride + x];
            sample = ClipSample<Sample>(sample + residual, area.bitDepth);
        }
    }
    return coefficients;
}

template class BlockReconstructor<uint8_t>;
template class BlockReconstructor<uint16_t>;

}  // namespace qre::h264
