// What the encoder remembers of each macroblock, for its neighbours, the deblocking filter and later pictures.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/syntax/h264/slice_header.h"
#include "primitives/h264/motion.h"

namespace qre::h264::enc {

using H264EncMV = primitives::h264::MotionVector;

constexpr H264EncMV MakeMV(int x, int y) {
    return {static_cast<int16_t>(x), static_cast<int16_t>(y)};
}

constexpr H264EncMV operator+(H264EncMV a, H264EncMV b) {
    return MakeMV(a.x + b.x, a.y + b.y);
}

constexpr H264EncMV operator-(H264EncMV a, H264EncMV b) {
    return MakeMV(a.x - b.x, a.y - b.y);
}

/// The component-wise median.
inline H264EncMV Median(H264EncMV a, H264EncMV b, H264EncMV c) {
    const auto median = [](int p, int q, int r) { return std::max(std::min(p, q), std::min(std::max(p, q), r)); };
    return MakeMV(median(a.x, b.x, c.x), median(a.y, b.y, c.y));
}

/// The 8x8 quadrant that holds a 4x4 block; both are numbered in raster order.
constexpr int QuadrantOf(int block) {
    return (block >> 3) * 2 + (block >> 1 & 1);
}

/// A rectangle of a macroblock's luma, in 4x4 blocks.
struct Partition {
    int8_t x = 0;
    int8_t y = 0;
    int8_t width = 4;
    int8_t height = 4;

    constexpr int FirstBlock() const { return 4 * y + x; }
    constexpr int FirstQuadrant() const { return QuadrantOf(FirstBlock()); }
    constexpr int LastQuadrant() const { return QuadrantOf(FirstBlock() + 4 * (height - 1) + width - 1); }

    /// Piece `index`, in raster order, when this rectangle is cut into pieces of the given size.
    constexpr Partition Piece(int index, int pieceWidth, int pieceHeight) const {
        const bool twoColumns = pieceWidth < width;
        const int column = twoColumns ? index & 1 : 0;
        const int row = twoColumns ? index >> 1 : index;
        return {static_cast<int8_t>(x + column * pieceWidth), static_cast<int8_t>(y + row * pieceHeight),
                static_cast<int8_t>(pieceWidth), static_cast<int8_t>(pieceHeight)};
    }
};

inline constexpr Partition kWholeMacroblock;

/// How a macroblock, or a quadrant of one, is cut; with the values of mb_type and sub_mb_type in P slices.
enum class Split : uint8_t { None, UpperLower, LeftRight, Quarters };

constexpr int PieceCount(Split split) {
    return split == Split::None ? 1 : split == Split::Quarters ? 4 : 2;
}

constexpr Partition PieceOf(Partition whole, Split split, int index) {
    const int halveWidth = static_cast<int>(split) >> 1;
    const int halveHeight = static_cast<int>(split) & 1;
    return whole.Piece(index, whole.width >> halveWidth, whole.height >> halveHeight);
}

constexpr Partition Quadrant(int index) {
    return PieceOf(kWholeMacroblock, Split::Quarters, index);
}

inline constexpr int kNoReference = -1;

/// The motion of a macroblock, by partitions. Its `pictures` are filled in once the macroblock is coded.
struct PartitionedMotion : primitives::h264::MacroblockMotion {
    int Reference(int list, Partition partition) const { return refIdx[list][partition.FirstQuadrant()]; }
    H264EncMV Vector(int list, Partition partition) const { return vectors[list][partition.FirstBlock()]; }

    void Set(int list, Partition partition, int reference, H264EncMV vector) {
        if (partition.width == 4 && partition.height == 4) {
            vectors[list].fill(vector);
            refIdx[list].fill(static_cast<int8_t>(reference));
            return;
        }
        for (int y = partition.y; y < partition.y + partition.height; ++y) {
            for (int block = 4 * y + partition.x; block < 4 * y + partition.x + partition.width; ++block) {
                vectors[list][block] = vector;
                refIdx[list][QuadrantOf(block)] = static_cast<int8_t>(reference);
            }
        }
    }
};

/// The lists that an `Inter` macroblock's partitions use follow from its reference indices.
enum class MacroblockType : uint8_t { IntraNxN, Intra16x16, Pcm, Skip, Direct, Inter };

/// How a macroblock is predicted, but for the directions of intra prediction.
struct MacroblockMode {
    PartitionedMotion motion;
    MacroblockType type = MacroblockType::Intra16x16;
    Split split = Split::None;         ///< Of an inter macroblock, direct ones included.
    std::array<Split, 4> subSplits{};  ///< Of its quadrants, when it is cut in quarters.
    uint8_t directQuadrants = 0;       ///< Bit q: quadrant q takes the direct motion.
    bool transform8x8 = false;

    /// Without motion as yet.
    static MacroblockMode Inter(Split split) { return {.type = MacroblockType::Inter, .split = split}; }

    bool IsIntra() const { return type < MacroblockType::Skip; }

    bool IsDirect(Partition partition) const { return (directQuadrants >> partition.FirstQuadrant() & 1) != 0; }
    /// Whether the stream carries a reference index and vector of `list` for the partition.
    bool SendsMotion(int list, Partition partition) const {
        return motion.Reference(list, partition) >= 0 && !IsDirect(partition);
    }

    void TakeQuadrant(int quadrant, const MacroblockMode& other) {
        for (int i = 0; i < 4; ++i) {
            const Partition block = PieceOf(Quadrant(quadrant), Split::Quarters, i);
            for (int list = 0; list < 2; ++list)
                motion.Set(list, block, other.motion.Reference(list, block), other.motion.Vector(list, block));
        }
        subSplits[quadrant] = other.subSplits[quadrant];
        directQuadrants |= other.directQuadrants & 1 << quadrant;
    }

    /// Visits the partitions and sub-partitions of an inter macroblock in coding order.
    template <class Visitor>
    void ForEachPartition(Visitor visit) const {
        if (split == Split::None) {
            visit(kWholeMacroblock);
            return;
        }
        for (int index = 0; index < PieceCount(split); ++index) {
            const Partition partition = PieceOf(kWholeMacroblock, split, index);
            const Split subSplit = split == Split::Quarters ? subSplits[index] : Split::None;
            for (int sub = 0; sub < PieceCount(subSplit); ++sub) visit(PieceOf(partition, subSplit, sub));
        }
    }

    /// 7.3.5: whether an inter macroblock may take the 8x8 transform.
    bool HasNoPartitionBelow8x8(bool direct8x8Inference) const {
        if (directQuadrants != 0 && !direct8x8Inference) return false;
        return split != Split::Quarters || subSplits == std::array<Split, 4>{};
    }
};

inline constexpr uint8_t kAllQuadrants = 0xF;
inline constexpr int kIntraDcMode = 2;

/// A macroblock's mode, and what coding it left behind.
struct H264EncMBInfo : MacroblockMode {
    bool field = false;  ///< mb_field_decoding_flag; set in macroblock-adaptive frames only.
    int8_t qp = 0;
    uint8_t lumaPattern = 0;    ///< CodedBlockPatternLuma.
    uint8_t chromaPattern = 0;  ///< CodedBlockPatternChroma.
    uint8_t codedDc = 0;        ///< Bit 0, 1, 2: the DC block of luma, Cb, Cr has levels.
    uint16_t codedLuma = 0;     ///< Bit b: the transform block that covers raster block b has levels.
    uint16_t codedChroma = 0;   ///< Bit 8 * plane + b: chroma AC block b has levels.

    uint8_t intra16x16Mode = 0;
    uint8_t chromaMode = 0;  ///< Counts only in intra macroblocks.
    /// Of an `IntraNxN` macroblock, by raster block.
    std::array<int8_t, 16> intraModes{};
    /// CAVLC: TotalCoeff of the coded blocks, at the places of their bits in `codedLuma` and `codedChroma`.
    std::array<std::array<uint8_t, 16>, 2> totalCoefficients{};
    /// CABAC: the magnitudes of an `Inter` macroblock's vector differences by list and raster block, up to 255.
    std::array<std::array<std::array<uint8_t, 2>, 16>, 2> vectorDifferences{};

    MacroblockMode& Mode() { return *this; }

    void ClearResidual() {
        lumaPattern = 0;
        chromaPattern = 0;
        codedDc = 0;
        codedLuma = 0;
        codedChroma = 0;
    }
};

/// Asks the cache for the first `bytes` of a record that lies a little after `address`.
inline void PrefetchRecordAhead(std::span<const H264EncMBInfo> macroblocks, size_t address, size_t bytes = 1) {
    const auto* record = reinterpret_cast<const char*>(&macroblocks[std::min(address + 6, macroblocks.size() - 1)]);
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(record + offset);
}

}  // namespace qre::h264::enc
