// H.264 7.3.5.3: the residual of one macroblock, read and scaled into the form that `Macroblock` describes.
#pragma once

#include <cstring>

#include "core/h264dec/parsing/entropy_coding.h"
#include "core/h264dec/parsing/neighbourhood.h"
#include "primitives/h264/inverse_transform.h"

namespace qre::h264 {

/// The scale of levels that stay as they are.
inline constexpr auto kUnscaled = [] {
    std::array<uint16_t, 64> scale{};
    scale.fill(64);
    return scale;
}();

/// 7.3.5.3.2: the 8x8 scans as CAVLC sends them, in four interleaved runs of 16.
inline constexpr auto kInterleavedScan8x8 = [] {
    auto scans = kScan8x8;
    // Entry i of the scan goes to run i % 4, at place i / 4 within it. Entry 5, for example, lands
    // at 1 * 16 + 1 = 17, the second place of the second run.
    for (int i = 0; i < 2 * 64; ++i) scans[i / 64][i % 4 * 16 + i % 64 / 4] = kScan8x8[i / 64][i % 64];
    return scans;
}();

// Writes the coefficients one after another as blocks of 16, luma first and then both chroma
// planes. Quadrants of luma that are not coded take no space, so a consumer needs the record's
// codedPattern to find its way. The counts go to the current context, where later macroblocks look
// them up.
template <class Reader, class Coefficient>
class ResidualDecoder {
public:
    /// `record` has all but its coefficients.
    ResidualDecoder(Reader& reader, const Neighbourhood& around, const PictureFormat& format, Macroblock& record)
        : reader_(reader), around_(around), format_(format), record_(record), field_(record.field) {}

    /// Returns the end of the coefficients, which start at `out`.
    Coefficient* Decode(Coefficient* out) {
        // Intra16x16 sends its DC block even if the pattern has no luma, so it may not depend on
        // the test below.
        if (record_.type == MbType::Intra16x16) {
            out = DecodeLuma16x16(out);
        } else if ((record_.codedPattern & kLumaPattern) != 0) {
            out = record_.transform8x8 ? DecodeLuma8x8(out) : DecodeLuma4x4<BlockCategory::Luma4x4>(out);
        }
        if ((record_.codedPattern & kChromaPattern) == 0) return out;
        if (format_.chroma == kChroma420) return DecodeChroma<2, 2>(out);
        return format_.chroma == kChroma422 ? DecodeChroma<2, 4>(out) : DecodeChroma<4, 4>(out);
    }

private:
    static constexpr int kBlockSize = 16;

    // The counts next to the blocks that come next in each row and column of a plane.
    struct Counts {
        std::array<uint8_t, 4> left;
        std::array<uint8_t, 4> top;
    };

    template <int kRows>
    Counts CountsAround(int plane, int columns) const {
        Counts counts;
        // The bottom row of blocks in the macroblock above: entries 12 to 15 with four rows, 4 to
        // 7 with two. A plane that has only two columns leaves the last two values unused.
        std::memcpy(&counts.top, &around_.top->counts[plane][4 * (kRows - 1)], sizeof counts.top);
        for (int y = 0; y < kRows; ++y) {
            const BlockRow left = around_.LeftOf(4 * y, 4 * kRows);
            counts.left[y] = left.macroblock->counts[plane][4 * left.row + columns - 1];
        }
        return counts;
    }

    // A block at a time, which takes a few plain stores where more would take a slow string instruction.
    static void Clear(Coefficient* out, int quadrants) {
#pragma GCC unroll 8
        for (int i = 0; i < 4 * quadrants; ++i) std::memset(out + i * kBlockSize, 0, kBlockSize * sizeof(Coefficient));
    }

    bool IsCoded(int quadrant) const { return (record_.codedPattern >> quadrant & 1) != 0; }
    // The offset of 6 for each bit above 8 keeps luma from being negative, as the division and
    // remainder by 6 require. At 10 bits, a QP of -12 becomes 0.
    int Qp(int plane) const { return record_.qp[plane] + 6 * (format_.Depth(plane) - 8); }

    const auto& Scale4x4(int plane, int qp) const {
        // Three lists for intra come before three for inter, each by plane. The quantiser is a
        // parameter because the DC of 4:2:2 chroma uses a higher one than the plane.
        return record_.slice->levelScale->block4x4[plane + (record_.IsIntra() ? 0 : 3)][qp % 6];
    }

    BlockTarget<Coefficient> Target4x4(int plane, int length) const {
        // A block of 15 starts at the second entry of the scan and so leaves the place of its DC
        // value alone.
        const uint8_t* scan = &kScan4x4[field_][kBlockSize - length];
        if (record_.bypass) return {nullptr, scan, kUnscaled.data(), 0};
        // The standard scales 4x4 levels by 2^(qP/6 - 4) and 8x8 levels by 2^(qP/6 - 6). Against
        // the base of 64 that kUnscaled uses, that is a shift of qP/6 + 2 here and of qP/6 in
        // DecodeLuma8x8.
        return {nullptr, scan, Scale4x4(plane, Qp(plane)).data(), Qp(plane) / 6 + 2};
    }

    // Reads the 4x4 block at raster index `block` of a plane.
    template <BlockCategory kCategory>
    [[gnu::always_inline]] int ReadBlock(int plane, int block, int length, Counts& counts,
                                         const BlockTarget<Coefficient>& target) {
        uint8_t& left = counts.left[block / 4];
        uint8_t& top = counts.top[block % 4];
        const int count = reader_.template ReadBlock<kCategory>({length, left, top}, field_, target);
        // Each block replaces the counts it was predicted from, so the next one to the right and
        // the next one below find it. When block 9 is read, left[2] holds the count of block 8 and
        // top[1] that of block 5.
        left = top = around_.current->counts[plane][block] = static_cast<uint8_t>(count);
        return count;
    }

    static void SkipQuadrant(int quadrant, Counts& counts) {
        // Blocks that are not coded count as 0 for those after them. Quadrant 3 clears entries 2
        // and 3 of both arrays. The context needs no such step, since it began with zeros.
        std::fill_n(&counts.left[quadrant & 2], 2, 0);
        std::fill_n(&counts.top[quadrant % 2 * 2], 2, 0);
    }

    template <BlockCategory kCategory>
    Coefficient* DecodeLuma4x4(Coefficient* out) {
        constexpr int kLength = kCategory == BlockCategory::LumaAc ? 15 : 16;
        Counts counts = CountsAround<4>(0, 4);
        BlockTarget<Coefficient> target = Target4x4(0, kLength);
        unsigned codedBlocks = 0;
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            if (!IsCoded(quadrant)) {
                SkipQuadrant(quadrant, counts);
                continue;
            }
            // The buffer is allocated without being zeroed and is used again for other rows, so a
            // block has to be cleared before levels are put into it.
            Clear(out, 1);
            for (int i = 0; i < 4; ++i, out += kBlockSize) {
                const int block = kBlockOrder[4 * quadrant + i];
                target.block = out;
                codedBlocks |= unsigned{ReadBlock<kCategory>(0, block, kLength, counts, target) != 0} << block;
            }
        }
        record_.codedBlocks = static_cast<uint16_t>(codedBlocks);
        return out;
    }

    Coefficient* DecodeLuma8x8(Coefficient* out) {
        // Blocks 0, 1, 4 and 5 in raster order. For quadrant 3 the mask moves up by 10 and covers
        // 10, 11, 14 and 15.
        constexpr unsigned kFirstQuadrantBlocks = 0x33;
        const auto& scale = record_.slice->levelScale->block8x8[record_.IsIntra() ? 0 : 1][Qp(0) % 6];
        BlockTarget<Coefficient> target = {out, kScan8x8[field_].data(),
                                           record_.bypass ? kUnscaled.data() : scale.data(), Qp(0) / 6};
        Counts counts{};
        if constexpr (!Reader::kIsCabac) counts = CountsAround<4>(0, 4);
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            if (!IsCoded(quadrant)) {
                SkipQuadrant(quadrant, counts);
                continue;
            }
            Clear(target.block, 1);
            if (ReadQuadrant8x8(quadrant, counts, target)) {
                record_.codedBlocks |= kFirstQuadrantBlocks << kBlockOrder[4 * quadrant];
            }
            target.block += kQuadrantSize;
        }
        return target.block;
    }

    // Returns whether it has coefficients.
    bool ReadQuadrant8x8(int quadrant, Counts& counts, BlockTarget<Coefficient>& target) {
        if constexpr (Reader::kIsCabac) {
            reader_.template ReadBlock<BlockCategory::Luma8x8>({kQuadrantSize, 0, 0}, field_, target);
            // The 64 levels come as one block, so there is no count for each 4x4 block. A 1 in all
            // four tells later blocks that this quadrant is coded.
            for (int i = 0; i < 4; ++i) around_.current->counts[0][kBlockOrder[4 * quadrant] + kBlockOrder[i]] = 1;
            return true;
        } else {
            int count = 0;
            for (int i = 0; i < 4; ++i) {
                // All four runs go into the same 8x8 block, and only the scan moves on. Each run
                // still leaves its own count for the prediction of later blocks.
                target.scan = &kInterleavedScan8x8[field_][kBlockSize * i];
                count +=
                    ReadBlock<BlockCategory::Luma8x8>(0, kBlockOrder[4 * quadrant + i], kBlockSize, counts, target);
            }
            return count != 0;
        }
    }

    // 8.5.10 and 8.5.11: reads and transforms the DC values of a plane. Returns whether there are any.
    template <BlockCategory kCategory, int kColumns, int kRows>
    bool DecodeDc(int plane, const uint8_t* scan, std::array<int32_t, kColumns * kRows>& values) {
        // CAVLC predicts the count of luma from the 4x4 blocks; CABAC looks at the neighbours' DC blocks.
        BlockSurroundings block = {kColumns * kRows, around_.left->dcCounts[plane], around_.top->dcCounts[plane]};
        if constexpr (!Reader::kIsCabac && kCategory == BlockCategory::LumaDc) {
            const Counts counts = CountsAround<4>(0, 4);
            block = {kBlockSize, counts.left[0], counts.top[0]};
        }
        const BlockTarget<int32_t> target = {values.data(), scan, kUnscaled.data(), 0};
        const int count = reader_.template ReadBlock<kCategory>(block, field_, target);
        // Kept apart from the counts of the 4x4 blocks, which for Intra16x16 cover the AC levels
        // only.
        around_.current->dcCounts[plane] = static_cast<uint8_t>(count);
        if (count == 0 || record_.bypass) return count != 0;

        primitives::h264::HadamardTransform<kColumns, kRows>(values.data());
        // The DC of 4:2:2 chroma, the one grid that is not square, is scaled with a quantiser that
        // is 3 higher.
        const int qp = Qp(plane) + (kColumns != kRows ? 3 : 0);
        // Unsigned, so that a product too large because of damaged data wraps instead of being
        // undefined. With a table value of 160 and a qp of 12 the scale is 160 << 2 = 640. A value
        // of 3 then gives 1920 >> 5 = 60 for a 2x2 grid and (1920 + 32) >> 6 = 30 for the others.
        const uint32_t scale = uint32_t{Scale4x4(plane, qp)[0]} << qp / 6;
        for (int32_t& value : values) {
            value =
                kRows == 2 ? static_cast<int32_t>(value * scale) >> 5 : static_cast<int32_t>(value * scale + 32) >> 6;
        }
        return true;
    }

    Coefficient* DecodeLuma16x16(Coefficient* out) {
        std::array<int32_t, 16> dc{};
        const bool hasDc = DecodeDc<BlockCategory::LumaDc, 4, 4>(0, kScan4x4[field_].data(), dc);
        if ((record_.codedPattern & kLumaPattern) != 0) {
            // The DC values have to wait until this is done, because it clears each block first.
            // The end that it returns is not needed: with luma in the pattern of an Intra16x16
            // macroblock, all four quadrants are coded.
            DecodeLuma4x4<BlockCategory::LumaAc>(out);
        } else if (hasDc) {
            Clear(out, 4);
            // Only the record changes, to show that there are blocks in the buffer. The context
            // keeps the pattern as it was sent, which is what neighbours must see.
            record_.codedPattern |= kLumaPattern;
        } else {
            return out;
        }
        // The DC values are in raster order, the blocks in coding order.
        for (int i = 0; i < 16; ++i) out[kBlockSize * i] = static_cast<Coefficient>(dc[kBlockOrder[i]]);
        return out + 4 * kQuadrantSize;
    }

    template <int kColumns, int kRows>
    Coefficient* DecodeChroma(Coefficient* out) {
        constexpr int kBlocks = kColumns * kRows;
        // The raster index of a block in a grid of four columns.
        const auto place = [](int i) { return kColumns == 4 ? kBlockOrder[i] : i / 2 * 4 + i % 2; };
        const uint8_t* dcScan = kRows == 2      ? kScanChromaDc420.data()
                                : kColumns == 2 ? kScanChromaDc422.data()
                                                : kScan4x4[0].data();
        // Both planes take up their full space, even if one of them turns out to have no
        // coefficients.
        Clear(out, 2 * kBlocks / 4);
        for (int plane = 1; plane <= 2; ++plane) {
            std::array<int32_t, kBlocks> dc{};
            if (!DecodeDc<BlockCategory::ChromaDc, kColumns, kRows>(plane, dcScan, dc)) continue;
            for (int i = 0; i < kBlocks; ++i) {
                // The DC value of block i is the first of its 16 coefficients. In 4:2:0, block 1
                // of the second plane starts at 16 * (4 + 1) = 80.
                out[kBlockSize * ((plane - 1) * kBlocks + i)] =
                    static_cast<Coefficient>(dc[kColumns == 4 ? place(i) : i]);
            }
        }
        // The DC blocks of both planes come before the AC blocks of either, hence a second loop.
        for (int plane = 1; plane <= 2 && (record_.codedPattern & kChromaAcPattern) != 0; ++plane) {
            Counts counts = CountsAround<kRows>(plane, kColumns);
            BlockTarget<Coefficient> target = Target4x4(plane, kBlockSize - 1);
            for (int i = 0; i < kBlocks; ++i) {
                target.block = out + kBlockSize * ((plane - 1) * kBlocks + i);
                ReadBlock<BlockCategory::ChromaAc>(plane, place(i), kBlockSize - 1, counts, target);
            }
        }
        return out + 2 * kBlocks * kBlockSize;
    }

    Reader& reader_;
    const Neighbourhood& around_;
    const PictureFormat& format_;
    Macroblock& record_;
    bool field_;
};

}  // namespace qre::h264
