// What parsing leaves of a macroblock for reconstruction and deblocking, apart from its motion.
#pragma once

#include "core/h264dec/pictures/frame_info.h"

namespace qre::h264 {

enum class MbType : uint8_t { Intra4x4, Intra8x8, Intra16x16, Pcm, Inter, Missing };

/// How a macroblock, or a quadrant of one, is divided for motion compensation.
enum class Partition : uint8_t { Whole, UpperAndLower, LeftAndRight, Quarters };

/// The parts of coded_block_pattern.
inline constexpr int kLumaPattern = 0x0F;
inline constexpr int kChromaDcPattern = 0x10;
inline constexpr int kChromaAcPattern = 0x20;
inline constexpr int kChromaPattern = kChromaDcPattern | kChromaAcPattern;

/// Coefficients are stored by 8x8 quadrants: as one 8x8 block, or as four 4x4 blocks.
inline constexpr int kQuadrantSize = 64;

struct Macroblock {
    const H264Slice* slice = nullptr;
    /// Scaled `Coefficient`s, DC values in their blocks: the luma quadrants that `codedPattern` names and, if it has
    /// chroma, all quadrants of Cb and of Cr. For I_PCM the samples, plane by plane, as the same type.
    const void* coefficients = nullptr;
    MbType type = MbType::Missing;
    Partition partition = Partition::Whole;
    bool field = false;  ///< In a field, or a field macroblock of an MBAFF frame.
    bool transform8x8 = false;
    bool bypass = false;  ///< TransformBypassModeFlag.
    uint8_t codedPattern = 0;
    uint16_t codedBlocks = 0;    ///< The luma 4x4 blocks, in raster order, whose transform block has coefficients.
    std::array<int8_t, 3> qp{};  ///< QPY and the two QPC, as deblocking sees them.
    uint8_t neighbours = 0;      ///< The `IntraNeighbour`s of the whole macroblock.
    uint8_t lumaMode = 0;        ///< Intra16x16PredMode.
    uint8_t chromaMode = 0;
    std::array<Partition, 4> subPartitions{};
    std::array<int8_t, 16> blockModes{};  ///< Intra4x4PredMode or Intra8x8PredMode at each 4x4 block, in raster order.

    bool IsIntra() const { return type < MbType::Inter; }
    bool IsMissing() const { return type == MbType::Missing; }
};

/// A row of units. Its macroblocks lie as in the `MotionField`: in an MBAFF frame, all upper ones and then all lower.
struct MacroblockRow {
    std::vector<Macroblock> macroblocks;
    /// Has room for the worst case, of which little is ever touched.
    std::unique_ptr<std::byte[]> coefficients;
    size_t capacity = 0;
    std::byte* nextCoefficients = nullptr;

    bool concealed = false;
    int referenceRows = 0;  ///< Motion compensation reads no more luma rows than this from the top of a frame.
};

using RowList = std::vector<Pool<MacroblockRow>::Handle>;

}  // namespace qre::h264
