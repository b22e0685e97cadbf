/*
 * Turns the difference between the source and the prediction in the slice's canvases into levels,
 * and the prediction into the decoder's reconstruction. Each path transforms, quantises, may drop
 * levels that are worth too little, marks what is left in the macroblock's coded masks, and adds
 * the scaled levels back onto the canvas. The canvas must therefore hold the prediction on entry,
 * and where nothing is coded it simply stays. Levels live in the slice and are valid where the
 * masks say so. The two negligibility tests run the forward half alone, to see whether a skip
 * would lose anything that matters, and use the slice's levels as scratch space.
 */
#include "core/h264enc/coding/residual_coder.h"

#include <bit>

#include "core/syntax/h264/tables.h"

namespace qre::h264::enc {
namespace {

// Strides count samples, and both sample types use these values, so the strides must not come to
// depend on the sample type.
constexpr int kSourceStride = MacroblockSamples<uint8_t>::kStride;
constexpr int kCanvasStride = Canvas<uint8_t>::kStride;

// What a block's levels are worth: a level of 1 the less, the more zeros precede it.
constexpr int kWorthOfLargeLevel = 9;
// Entries not listed are 0: a level of 1 after six or more zeros counts for nothing in a 4x4
// block, and after 24 or more in an 8x8 block.
constexpr std::array<uint8_t, 16> kWorthByRun4x4 = {3, 2, 2, 1, 1, 1};
constexpr std::array<uint8_t, 64> kWorthByRun8x8 = {3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2,
                                                    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The least that levels must be worth to be kept: those of a quadrant and of a macroblock with the 4x4 [0] and the 8x8
// [1] transform; and to rule out a skip.
constexpr std::array<int, 2> kQuadrantWorth = {5, 4};
// A macroblock needs more than a quadrant does: a single 4x4 quadrant worth 6 passes its own test,
// yet falls to this one. A large level, worth 9, passes both.
constexpr std::array<int, 2> kMacroblockWorth = {7, 6};
constexpr int kLumaWorthAgainstSkip = 6;
constexpr int kChromaWorthAgainstSkip = 7;
constexpr int kChromaWorthDroppedPerArea = 7;

// Writes the positions that have levels and no others, so the caller must clear the block first.
// `significant` is by scan position, the output by raster position.
template <int kCount, class Coefficient>
void Dequantise(const LevelBlock<kCount>& block, const BlockQuantiser<kCount>& quantiser, Coefficient* zeroed) {
    // `remaining & (remaining - 1)` clears the lowest set bit, so the loop runs once per level.
    for (uint64_t remaining = block.significant; remaining != 0; remaining &= remaining - 1) {
        const int i = std::countr_zero(remaining);
        zeroed[quantiser.scan[i]] = static_cast<Coefficient>(quantiser.Dequantise(i, block.levels[i]));
    }
}

// The pointer is good for as long as the optional lives and keeps its value.
template <class T>
T* PointerTo(std::optional<T>& optional) {
    return optional ? &*optional : nullptr;
}

}  // namespace

template <class Sample>
std::optional<TrellisQuantiser> ResidualCoder<Sample>::TrellisFrom(int level, BlockCategory category) const {
    // Callers ask with the lowest trellis level at which their pass should use it, so a higher
    // number means a rarer use. Samples of more than 8 bits and lossless coding fall back to plain
    // quantisation.
    if (sizeof(Sample) > 1 || slice_.tools.trellisLevel < level || slice_.qp.lossless) return std::nullopt;
    return TrellisQuantiser(*slice_.contexts, category, slice_.IsFieldCoded(), slice_.Macroblock().IsIntra());
}

// Lossless coding takes the residual itself for the coefficients (8.5.15).
template <class Sample>
template <int kSize>
void ResidualCoder<Sample>::Transform(const Sample* source, const Sample* prediction, Coefficient* out) const {
    if (!slice_.qp.lossless) {
        (kSize == 4 ? slice_.forward.transform4x4 : slice_.forward.transform8x8)(source, kSourceStride, prediction,
                                                                                 kCanvasStride, out);
        return;
    }
    // Written without gaps in raster order, the layout that the transforms' output has too, so the
    // quantisers need not know the difference.
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x)
            *out++ = static_cast<Coefficient>(source[y * kSourceStride + x] - prediction[y * kCanvasStride + x]);
    }
}

// Returns the blocks that may have levels.
template <class Sample>
inline unsigned ResidualCoder<Sample>::TransformFour(const Sample* source, const Sample* prediction,
                                                     const BlockQuantiser<16>& quantiser, Coefficients& out) const {
    if (!slice_.qp.lossless) [[likely]] {
        return slice_.forward.transformFour4x4(source, kSourceStride, prediction, kCanvasStride, out.data(), quantiser);
    }
    // The first four entries of `kBlockOrder` are the blocks of one quadrant, relative to its
    // first. Their coefficients follow each other, 16 apiece.
    for (int i = 0; i < 4; ++i) {
        Transform<4>(source + BlockOffset(kBlockOrder[i], kSourceStride),
                     prediction + BlockOffset(kBlockOrder[i], kCanvasStride), &out[16 * i]);
    }
    // Nothing has been tested against the dead zones here, so all four blocks have to be
    // quantised.
    return 0xF;
}

// Returns whether a level is above 1 in magnitude.
template <class Sample>
template <int kCount>
inline bool ResidualCoder<Sample>::Quantise(const Coefficient* coefficients, const BlockQuantiser<kCount>& quantiser,
                                            LevelBlock<kCount>& out, TrellisQuantiser* trellis) const {
    const primitives::h264::LevelSummary summary = [&] {
        // Resolved at compile time, so the trellis is not instantiated for 16-bit samples;
        // `TrellisFrom` gives none for them either.
        if constexpr (sizeof(Sample) == 1) {
            if (trellis != nullptr) return trellis->Quantise(coefficients, quantiser, out.levels.data());
        }
        if constexpr (kCount == 16) {
            return slice_.forward.quantise4x4(coefficients, quantiser, out.levels.data());
        } else {
            return slice_.forward.quantise8x8(coefficients, quantiser, out.levels.data());
        }
    }();
    // Assigned rather than merged, so marks from an earlier attempt at the same block disappear.
    out.significant = summary.significant;
    return summary.hasLarge;
}

// Returns what the levels are worth.
template <class Sample>
template <int kCount>
inline int ResidualCoder<Sample>::QuantiseAndRate(const Coefficient* coefficients,
                                                  const BlockQuantiser<kCount>& quantiser, LevelBlock<kCount>& out,
                                                  TrellisQuantiser* trellis) const {
    // One level above 1 settles the worth of the whole block, whatever else is in it.
    if (Quantise(coefficients, quantiser, out, trellis)) return kWorthOfLargeLevel;
    // In an AC block scan position 0 is not coded, so runs are counted from position 1.
    const bool isAcBlock = quantiser.factor[0] == 0;
    int worth = 0;
    // Levels of 1 at scan positions 2 and 5 have two zeros before each: with a 4x4 block both add
    // 2, and the worth is 4. The run and the level itself are shifted out in two steps, because a
    // single shift by 64, for a level at position 63 alone, would be undefined.
    for (uint64_t remaining = out.significant >> isAcBlock; remaining != 0; remaining >>= 1) {
        const int run = std::countr_zero(remaining);
        worth += kCount == 16 ? kWorthByRun4x4[run] : kWorthByRun8x8[run];
        remaining >>= run;
    }
    return worth;
}

// Replaces a matrix of DC coefficients by their levels, in raster order, and returns whether there are any.
template <class Sample>
template <int kWidth, int kHeight>
inline bool ResidualCoder<Sample>::QuantiseDc(std::array<int, kWidth * kHeight>& values, const DcQuantiser& quantiser,
                                              const uint8_t* scan, LevelBlock<16>& out) const {
    constexpr int kCount = kWidth * kHeight;
    const bool isLossless = slice_.qp.lossless;
    // Lossless coding sends the DC residuals as they are, without transform or division.
    if (!isLossless) primitives::h264::HadamardTransform<kWidth, kHeight>(values.data());
    // In scan order, which also keeps the compiler from vectorising a handful of 64-bit products; with a copy of
    // the quantiser, which the stores cannot change.
    const DcQuantiser local = quantiser;
    uint64_t significant = 0;
    for (int i = 0; i < kCount; ++i) {
        // `values` keeps its raster order for the inverse transform, while the levels go out in
        // scan order for the entropy coder.
        int& value = values[scan[i]];
        if (!isLossless) value = local.Quantise(value);
        out.levels[i] = value;
        significant |= uint64_t{value != 0} << i;
    }
    out.significant = significant;
    return significant != 0;
}

// Replaces a matrix of DC coefficients by what a decoder makes of their levels, and returns whether there are any.
template <class Sample>
template <int kWidth, int kHeight>
inline bool ResidualCoder<Sample>::CodeDc(std::array<int, kWidth * kHeight>& values, const DcQuantiser& quantiser,
                                          const uint8_t* scan, LevelBlock<16>& out) const {
    constexpr int kCount = kWidth * kHeight;
    // Without levels `values` is already all zero, which is also what the inverse would give.
    if (!QuantiseDc<kWidth, kHeight>(values, quantiser, scan, out)) return false;
    // Dequantisation follows the transform, as in the standard. In lossless coding the result goes
    // unused, since the callers copy the source instead.
    primitives::h264::HadamardTransform<kWidth, kHeight>(values.data());
    for (int& value : values) value = quantiser.Dequantise<kCount>(value);
    return true;
}

template <class Sample>
template <int kSize>
void ResidualCoder<Sample>::Reconstruct(const LevelBlock<kSize * kSize>& levels,
                                        const BlockQuantiser<kSize * kSize>& quantiser, int block,
                                        Canvas<Sample>& canvas) const {
    // Prediction plus an unchanged residual is the source itself, so a copy replaces the inverse.
    if (slice_.qp.lossless) {
        CopyBlock<kSize>(canvas.Block(block), kCanvasStride, slice_.source.Luma(block), kSourceStride, kSize);
        return;
    }
    // Cleared because `Dequantise` fills in just the positions with levels.
    alignas(32) std::array<Coefficient, kSize * kSize> scaled{};
    Dequantise(levels, quantiser, scaled.data());
    (kSize == 4 ? slice_.inverse.add4x4 : slice_.inverse.add8x8)(canvas.Block(block), kCanvasStride, scaled.data(),
                                                                 slice_.format.lumaDepth);
}

// From 4x4 blocks. `dcValues`, by raster block, is null unless they are coded apart.
template <class Sample>
void ResidualCoder<Sample>::ReconstructLuma(const BlockQuantiser<16>& quantiser, const int* dcValues) {
    if (slice_.qp.lossless) {
        CopyBlock<16>(slice_.luma.Block(), kCanvasStride, slice_.source.Luma(), kSourceStride, 16);
        return;
    }
    const unsigned coded = slice_.Macroblock().codedLuma;
    // Left uninitialised to save clearing 256 coefficients. The test below must stay the exact
    // opposite of the one that skips quadrants before the inverse transform, or that would read
    // garbage.
    std::array<Coefficients, 4> scaled;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if ((coded & BlocksOfQuadrant(quadrant)) != 0 || dcValues != nullptr) scaled[quadrant] = {};
    }
    // The table maps coding order to raster order and is its own inverse, so it also finds the
    // place of a raster block: block 5 is fourth in coding order, hence quadrant 0, entry 3.
    const auto scaledBlock = [&](int block) { return &scaled[kBlockOrder[block] / 4][16 * (kBlockOrder[block] % 4)]; };
    for (unsigned remaining = coded; remaining != 0; remaining &= remaining - 1) {
        const int block = std::countr_zero(remaining);
        Dequantise(slice_.lumaLevels.blocks[block], quantiser, scaledBlock(block));
    }
    // DC values go to all sixteen blocks, coded or not. They do not collide with AC levels, whose
    // quantiser gives none at position 0.
    for (int block = 0; block < 16 && dcValues != nullptr; ++block)
        *scaledBlock(block) = static_cast<Coefficient>(dcValues[block]);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if ((coded & BlocksOfQuadrant(quadrant)) == 0 && dcValues == nullptr) continue;
        slice_.inverse.addFour4x4(slice_.luma.Block(kBlockOrder[4 * quadrant]), kCanvasStride, scaled[quadrant].data(),
                                  slice_.format.lumaDepth);
    }
}

template <class Sample>
void ResidualCoder<Sample>::SetLumaPattern() {
    // A quadrant's bit is set if any of its four blocks is coded: a mask with just raster block 10
    // gives pattern 8, the bit of quadrant 3.
    H264EncMBInfo& macroblock = slice_.Macroblock();
    unsigned pattern = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant)
        pattern |= unsigned{(macroblock.codedLuma & BlocksOfQuadrant(quadrant)) != 0} << quadrant;
    macroblock.lumaPattern = static_cast<uint8_t>(pattern);
}

// Marks the quadrant's coded blocks and returns what their levels are worth.
template <class Sample>
inline int ResidualCoder<Sample>::QuantiseInterQuadrant(int quadrant, TrellisQuantiser* trellis) {
    // Bits of `codedLuma` are only added here, so the caller has to clear them before the first
    // quadrant. Reconstruction is left to the caller as well, which may still drop the quadrant.
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const int first = kBlockOrder[4 * quadrant];
    Coefficients coefficients;
    if (macroblock.transform8x8) {
        LevelBlock<64>& levels = slice_.lumaLevels.blocks8x8[quadrant];
        Transform<8>(slice_.source.Luma(first), slice_.luma.Block(first), coefficients.data());
        const int worth = QuantiseAndRate(coefficients.data(), slice_.qp.inter8x8, levels, trellis);
        // One 8x8 block stands for four 4x4 blocks in the mask, so all four are marked together.
        if (levels.significant != 0) macroblock.codedLuma |= BlocksOfQuadrant(quadrant);
        return worth;
    }
    const unsigned withLevels =
        TransformFour(slice_.source.Luma(first), slice_.luma.Block(first), slice_.qp.inter4x4, coefficients);
    int worth = 0;
    // The mask from the transform reflects plain rounding. The trellis makes its own choice and
    // therefore sees all four blocks. Blocks that are passed over keep their old levels, so
    // `codedLuma` has to be consulted before reading any.
    for (unsigned remaining = trellis != nullptr ? 0xF : withLevels; remaining != 0; remaining &= remaining - 1) {
        const int i = std::countr_zero(remaining);
        const int block = first + kBlockOrder[i];
        LevelBlock<16>& levels = slice_.lumaLevels.blocks[block];
        worth += QuantiseAndRate(&coefficients[16 * i], slice_.qp.inter4x4, levels, trellis);
        macroblock.codedLuma |= (levels.significant != 0) << block;
    }
    return worth;
}

template <class Sample>
void ResidualCoder<Sample>::CodeMBInterLuma(bool isTrial) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    const bool is8x8 = macroblock.transform8x8;
    // Dropping levels would change the picture, which lossless coding must not do.
    const bool mayDrop = !slice_.qp.lossless;
    // The final pass uses the trellis from level 1 on, a trial from level 3 on.
    auto trellis = TrellisFrom(isTrial ? 3 : 1, is8x8 ? BlockCategory::Luma8x8 : BlockCategory::Luma4x4);
    macroblock.codedLuma = 0;
    // Bit 0 is the luma DC, which inter macroblocks do not have; the higher bits belong to chroma
    // and are kept.
    macroblock.codedDc &= ~1;
    int totalWorth = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int worth = QuantiseInterQuadrant(quadrant, PointerTo(trellis));
        // Dropping clears the marks and leaves the levels where they are. The trellis has already
        // weighed each level, so quadrants are not dropped after it, though the test of the whole
        // macroblock still applies.
        if (mayDrop && !trellis && worth < kQuadrantWorth[is8x8]) macroblock.codedLuma &= ~BlocksOfQuadrant(quadrant);
        totalWorth += worth;
    }
    if (mayDrop && totalWorth < kMacroblockWorth[is8x8]) macroblock.codedLuma = 0;
    SetLumaPattern();
    // The canvas still holds the prediction, which is then the reconstruction.
    if (macroblock.codedLuma == 0) return;

    if (!is8x8) ReconstructLuma(slice_.qp.inter4x4, nullptr);
    for (int quadrant = 0; is8x8 && quadrant < 4; ++quadrant) {
        if ((macroblock.lumaPattern >> quadrant & 1) == 0) continue;
        Reconstruct<8>(slice_.lumaLevels.blocks8x8[quadrant], slice_.qp.inter8x8, kBlockOrder[4 * quadrant],
                       slice_.luma);
    }
}

template <class Sample>
void ResidualCoder<Sample>::CodeMBIntra16x16Luma(bool isTrial) {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    // Trials do without the trellis at every level.
    auto trellis = isTrial ? std::nullopt : TrellisFrom(1, BlockCategory::LumaAc);
    std::array<int, 16> dcValues;
    macroblock.codedLuma = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int first = kBlockOrder[4 * quadrant];
        Coefficients coefficients;
        const unsigned withLevels =
            TransformFour(slice_.source.Luma(first), slice_.luma.Block(first), slice_.qp.lumaAc, coefficients);
        for (int i = 0; i < 4; ++i) {
            const int block = first + kBlockOrder[i];
            // The DC is set aside for every block, even one that has no AC levels and is passed
            // over next.
            dcValues[block] = coefficients[16 * i];
            if ((withLevels >> i & 1) == 0 && !trellis) continue;
            LevelBlock<16>& levels = slice_.lumaLevels.blocks[block];
            Quantise(&coefficients[16 * i], slice_.qp.lumaAc, levels, PointerTo(trellis));
            macroblock.codedLuma |= (levels.significant != 0) << block;
        }
    }
    const bool hasDc =
        CodeDc<4, 4>(dcValues, slice_.qp.lumaDc, kScan4x4[slice_.qp.fieldScan].data(), slice_.lumaLevels.dc);
    // `codedDc` holds luma in bit 0 and the chroma planes in bits 1 and 2; here just bit 0 is
    // replaced.
    macroblock.codedDc = (macroblock.codedDc & ~1) | hasDc;
    // An Intra_16x16 macroblock type can signal AC levels for all quadrants or for none, so a
    // single coded block sets the whole pattern.
    macroblock.lumaPattern = macroblock.codedLuma != 0 ? kAllQuadrants : 0;
    // A null pointer lets quadrants without AC levels be skipped; with DC values every quadrant
    // goes through the inverse.
    ReconstructLuma(slice_.qp.lumaAc, hasDc ? dcValues.data() : nullptr);
}

template <class Sample>
template <int kSize>
void ResidualCoder<Sample>::CodeIntraBlock(Canvas<Sample>& canvas, int block, TrellisQuantiser* trellis) {
    // The block's prediction on the canvas is replaced by its reconstruction, from which later
    // blocks can be predicted, so blocks have to be coded in order. `lumaPattern` is not updated
    // here.
    const auto code = [&](const auto& quantiser, auto& levels, int coveredBlocks) {
        alignas(32) std::array<Coefficient, kSize * kSize> coefficients;
        Transform<kSize>(slice_.source.Luma(block), canvas.Block(block), coefficients.data());
        Quantise(coefficients.data(), quantiser, levels, trellis);
        // Cleared first, because an earlier attempt with another mode may have left the marks set.
        slice_.Macroblock().codedLuma &= ~coveredBlocks;
        if (levels.significant == 0) return;
        slice_.Macroblock().codedLuma |= coveredBlocks;
        Reconstruct<kSize>(levels, quantiser, block, canvas);
    };
    if constexpr (kSize == 4) {
        code(slice_.qp.intra4x4, slice_.lumaLevels.blocks[block], 1 << block);
    } else {
        code(slice_.qp.intra8x8, slice_.lumaLevels.blocks8x8[QuadrantOf(block)], BlocksOfQuadrant(QuadrantOf(block)));
    }
}

// The plane has `kAreas` areas of 8x8 samples, one above the other.
template <class Sample>
template <int kAreas>
inline auto ResidualCoder<Sample>::QuantiseChroma(int plane, const DcQuantiser& dcQuantiser) -> ChromaPlane<kAreas> {
    ChromaPlane<kAreas> result;
    for (int area = 0; area < kAreas; ++area) {
        Coefficients coefficients;
        unsigned withLevels =
            TransformFour(slice_.source.Chroma(plane) + 8 * area * kSourceStride,
                          slice_.chroma.Plane(plane) + 8 * area * kCanvasStride, slice_.qp.chromaAc, coefficients);
        // All four DC values are needed for the joint transform, so they are taken before blocks
        // without AC levels are passed over.
        for (int i = 0; i < 4; ++i) result.dcValues[4 * area + i] = coefficients[16 * i];
        for (; withLevels != 0; withLevels &= withLevels - 1) {
            const int i = std::countr_zero(withLevels);
            LevelBlock<16>& levels = slice_.chromaLevels.blocks[8 * plane + 4 * area + i];
            result.acWorth += QuantiseAndRate(&coefficients[16 * i], slice_.qp.chromaAc, levels);
            // Bits run by area and then by block: in 4:2:2 the third block of the lower area is
            // bit 6.
            result.codedBlocks |= unsigned{levels.significant != 0} << (4 * area + i);
        }
    }
    // 4:2:0 has a 2x2 matrix of DC coefficients and 4:2:2 one of 2 by 4, each with a scan of its
    // own.
    const uint8_t* scan = kAreas == 1 ? kScanChromaDc420.data() : kScanChromaDc422.data();
    result.hasDc = CodeDc<2, 2 * kAreas>(result.dcValues, dcQuantiser, scan, slice_.chromaLevels.dc[plane]);
    return result;
}

template <class Sample>
template <int kAreas>
void ResidualCoder<Sample>::CodeChromaPlane(int plane) {
    ChromaPlane<kAreas> quantised = QuantiseChroma<kAreas>(plane, slice_.qp.chromaDc);
    // The limit is inclusive and grows with the plane: AC levels worth up to 7 go in 4:2:0, up to
    // 14 in 4:2:2. The DC is kept either way.
    if (!slice_.qp.lossless && quantised.acWorth <= kChromaWorthDroppedPerArea * kAreas) quantised.codedBlocks = 0;
    // The marks were cleared by `CodeMBChroma`, so leaving early means that the plane is not coded
    // and the prediction stands.
    if (!quantised.hasDc && quantised.codedBlocks == 0) return;
    slice_.Macroblock().codedDc |= quantised.hasDc << (1 + plane);
    // Each plane has eight bits, enough for the eight blocks of 4:2:2; 4:2:0 uses the lower four.
    slice_.Macroblock().codedChroma |= quantised.codedBlocks << 8 * plane;

    if (slice_.qp.lossless) {
        CopyBlock<8>(slice_.chroma.Plane(plane), kCanvasStride, slice_.source.Chroma(plane), kSourceStride, 8 * kAreas);
        return;
    }
    // Once one part of the plane is coded, every area goes through the inverse, since the DC
    // transform spreads a level over all blocks. Dropped AC blocks contribute their DC alone.
    for (int area = 0; area < kAreas; ++area) {
        Coefficients scaled{};
        for (int i = 0; i < 4; ++i) scaled[16 * i] = static_cast<Coefficient>(quantised.dcValues[4 * area + i]);
        // The shift comes before the mask: 0x60 in 4:2:2 leaves 0 for the upper area and 6, blocks
        // 1 and 2, for the lower.
        for (unsigned remaining = quantised.codedBlocks >> 4 * area & 0xF; remaining != 0; remaining &= remaining - 1) {
            const int i = std::countr_zero(remaining);
            Dequantise(slice_.chromaLevels.blocks[8 * plane + 4 * area + i], slice_.qp.chromaAc, &scaled[16 * i]);
        }
        slice_.inverse.addFour4x4(slice_.chroma.Plane(plane) + 8 * area * kCanvasStride, kCanvasStride, scaled.data(),
                                  slice_.format.chromaDepth);
    }
}

template <class Sample>
void ResidualCoder<Sample>::CodeMBChroma() {
    H264EncMBInfo& macroblock = slice_.Macroblock();
    // Keeps the luma bit, so it makes no difference whether luma was coded before or after.
    macroblock.codedDc &= 1;
    macroblock.codedChroma = 0;
    for (int plane = 0; plane < 2; ++plane) {
        if (slice_.format.chromaFormat == kChroma420) CodeChromaPlane<1>(plane);
        if (slice_.format.chromaFormat == kChroma422) CodeChromaPlane<2>(plane);
    }
    // 2 stands for AC levels, with or without DC, 1 for DC alone and 0 for neither. A value above
    // 1 means that a chroma bit is set: 5, luma and the second plane, gives 1. Formats other than
    // 4:2:0 and 4:2:2 end with 0.
    macroblock.chromaPattern = macroblock.codedChroma != 0 ? 2 : macroblock.codedDc > 1 ? 1 : 0;
}

// With the intra rounding, which keeps more levels than inter coding would.
template <class Sample>
bool ResidualCoder<Sample>::IsLumaNegligible() {
    // The worth is summed over the whole macroblock and compared with one limit, so a single level
    // above 1 already rules out a skip.
    int worth = 0;
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const int first = kBlockOrder[4 * quadrant];
        Coefficients coefficients;
        unsigned withLevels =
            TransformFour(slice_.source.Luma(first), slice_.luma.Block(first), slice_.qp.intra4x4, coefficients);
        for (; withLevels != 0; withLevels &= withLevels - 1) {
            // Every block is quantised into the same place, as nothing but the worth is wanted.
            // The levels of block 0 are overwritten, and no marks are set.
            worth += QuantiseAndRate(&coefficients[16 * std::countr_zero(withLevels)], slice_.qp.intra4x4,
                                     slice_.lumaLevels.blocks[0]);
            if (worth >= kLumaWorthAgainstSkip) return false;
        }
    }
    return true;
}

// The DC first: where it has levels, the AC blocks need not be quantised, and its inverse is never needed.
template <class Sample>
template <int kAreas>
bool ResidualCoder<Sample>::IsChromaPlaneNegligible(int plane) {
    // Coefficients of all areas are kept until the DC, which needs every block of the plane, has
    // been judged.
    std::array<Coefficients, kAreas> coefficients;
    std::array<unsigned, kAreas> withLevels;
    std::array<int, 4 * kAreas> dcValues;
    for (int area = 0; area < kAreas; ++area) {
        withLevels[area] = TransformFour(slice_.source.Chroma(plane) + 8 * area * kSourceStride,
                                         slice_.chroma.Plane(plane) + 8 * area * kCanvasStride, slice_.qp.chromaAc,
                                         coefficients[area]);
        for (int i = 0; i < 4; ++i) dcValues[4 * area + i] = coefficients[area][16 * i];
    }
    const uint8_t* scan = kAreas == 1 ? kScanChromaDc420.data() : kScanChromaDc422.data();
    // A single DC level rules out the skip, however small it is.
    if (QuantiseDc<2, 2 * kAreas>(dcValues, slice_.qp.interChromaDc, scan, slice_.chromaLevels.dc[plane])) return false;
    int acWorth = 0;
    for (int area = 0; area < kAreas; ++area) {
        for (unsigned remaining = withLevels[area]; remaining != 0; remaining &= remaining - 1) {
            const int i = std::countr_zero(remaining);
            acWorth += QuantiseAndRate(&coefficients[area][16 * i], slice_.qp.chromaAc,
                                       slice_.chromaLevels.blocks[8 * plane + 4 * area + i]);
            // The limit holds for a whole plane and does not grow with its areas, unlike the one
            // for dropping levels when coding.
            if (acWorth >= kChromaWorthAgainstSkip) return false;
        }
    }
    return true;
}

template <class Sample>
bool ResidualCoder<Sample>::IsChromaNegligible() {
    // Each plane is judged by itself, and the first that fails settles it. Formats without a
    // branch here count as negligible.
    for (int plane = 0; plane < 2; ++plane) {
        if (slice_.format.chromaFormat == kChroma420 && !IsChromaPlaneNegligible<1>(plane)) return false;
        if (slice_.format.chromaFormat == kChroma422 && !IsChromaPlaneNegligible<2>(plane)) return false;
    }
    return true;
}

template class ResidualCoder<uint8_t>;
template class ResidualCoder<uint16_t>;
// Instantiating the class does not instantiate its member templates, so the ones that other source
// files call are listed one by one. A new block size or sample type needs its own lines.
template void ResidualCoder<uint8_t>::CodeIntraBlock<4>(Canvas<uint8_t>&, int, TrellisQuantiser*);
template void ResidualCoder<uint8_t>::CodeIntraBlock<8>(Canvas<uint8_t>&, int, TrellisQuantiser*);
template void ResidualCoder<uint16_t>::CodeIntraBlock<4>(Canvas<uint16_t>&, int, TrellisQuantiser*);
template void ResidualCoder<uint16_t>::CodeIntraBlock<8>(Canvas<uint16_t>&, int, TrellisQuantiser*);

}  // namespace qre::h264::enc
