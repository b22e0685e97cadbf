// The macroblock and block layers of progressive one-vector pictures (SMPTE 421M 7.1.3 and 7.1.4). A `BitWriter`
// without a buffer makes the same code count bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

#include "bitstream/bit_writer.h"
#include "core/syntax/vc1/code_tables.h"
#include "core/syntax/vc1/coding_sets.h"
#include "core/syntax/vc1/scans.h"

namespace qre::vc1 {

/// The size class of a magnitude in the picture's unit; `kProgressiveVectorClasses` if it needs the escape.
constexpr int VectorClassOf(int magnitude, bool halfSample = true) {
    const int classLimit = halfSample ? 95 : 159;
    if (magnitude >= classLimit) return kProgressiveVectorClasses;
    return std::min(static_cast<int>(std::bit_width(magnitude + 1U)) - 1, kProgressiveVectorClasses - 1);
}

/// A sub-block of a transform: the quadrants it covers, its corner, and the bits of its levels in a raster of 64.
struct SubBlock {
    uint8_t quadrants;
    uint8_t x;
    uint8_t y;
    uint64_t levels;
};

/// In the order in which a block's sub-blocks are sent.
inline std::span<const SubBlock> SubBlocksOf(TransformType type) {
    constexpr uint64_t kTopLeft = 0x0F0F0F0F;
    constexpr uint64_t kTopRight = kTopLeft << 4;
    static constexpr SubBlock kWhole[] = {{kAllQuadrants, 0, 0, ~uint64_t{0}}};
    static constexpr SubBlock kWide[] = {{kTopQuadrants, 0, 0, kTopLeft | kTopRight},
                                         {kBottomQuadrants, 0, 4, (kTopLeft | kTopRight) << 32}};
    static constexpr SubBlock kTall[] = {{kLeftQuadrants, 0, 0, kTopLeft | kTopLeft << 32},
                                         {kRightQuadrants, 4, 0, kTopRight | kTopRight << 32}};
    static constexpr SubBlock kQuarters[] = {
        {8, 0, 0, kTopLeft}, {4, 4, 0, kTopRight}, {2, 0, 4, kTopLeft << 32}, {1, 4, 4, kTopRight << 32}};
    switch (type) {
        case TransformType::k8x4: return kWide;
        case TransformType::k4x8: return kTall;
        case TransformType::k4x4: return kQuarters;
        default: return kWhole;
    }
}

/// Each coefficient's position in a scan.
using ScanPositions = std::array<uint8_t, 64>;

struct CodedBlock {
    /// In raster order; those of a sub-block of an inter block lie where its samples do.
    alignas(32) std::array<int16_t, 64> levels;
    uint64_t nonZero = 0;  ///< Bit i for level i, but never for the DC level of an intra block.
    TransformType transform = TransformType::k8x8;
    uint8_t quadrants = 0;  ///< Of an inter block: those of the sub-blocks with levels, as `Macroblock` keeps them.
};

/// How a macroblock is sent, beside what its `Macroblock` says.
struct CodedMacroblock {
    bool direct = false;
    bool acPrediction = false;
    std::optional<bool> hybrid;                 ///< HYBRIDPRED.
    std::array<MotionVector, 2> differentials;  ///< By direction; zero for one that is not used.
    /// Fields with two references, by direction: the vector is into the field that fewer neighbours use.
    std::array<bool, 2> nonDominant{};
    /// Of a four-vector macroblock, by luma block.
    std::array<std::optional<bool>, kLumaBlocks> blockHybrid;
    std::array<MotionVector, kLumaBlocks> blockDifferentials;
    std::array<bool, kLumaBlocks> blockNonDominant{};  ///< As `nonDominant`, in a field.
    /// An intra block's levels are less their prediction.
    std::array<CodedBlock, kBlocks> blocks;
    std::array<IntraDirection, kBlocks> directions{};
};

class MacroblockWriter {
public:
    /// Borrows `picture`.
    MacroblockWriter(const PictureHeader& picture, Profile profile);

    /// Returns how many of the bits were those of a P picture's vectors.
    int Write(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) {
        return WriteMacroblock(site, coded, escapeSizesSent_, bits);
    }
    /// What `Write` would write, and of that the vectors' share.
    struct Count {
        int bits = 0;
        int vectorBits = 0;
    };
    Count MacroblockBits(const MacroblockSite& site, const CodedMacroblock& coded) const;

    /// For an intra block, the DC differential is `dc` and the AC levels are not predicted.
    int BlockBits(int block, const CodedBlock& coded, std::optional<int> dc) const;
    /// Of an inter block's levels and, with a transform type for each macroblock, of TTBLK and SUBBLKPAT as if it
    /// were not the first coded block.
    int InterBlockBits(int block, const CodedBlock& coded) const;
    /// Of a run and level of a luma block of an intra macroblock, or of any other block, the sizes of the escape's
    /// fields once sent.
    int RunLevelBits(bool intraLuma, bool last, int run, int level) const;
    /// Of MVDATA, which a zero differential without coefficients does not need.
    int VectorBits(MotionVector differential, bool hasCoefficients) const;
    /// Of CBPCY, and of an intra macroblock's MVDATA.
    int PatternBits(uint8_t codedBlocks, bool intra) const;

private:
    class AcCodes;

    int WriteMacroblock(const MacroblockSite& site, const CodedMacroblock& coded, bool& escapeSizesSent,
                        BitWriter& bits) const;
    int WriteFourVectors(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) const;
    int WriteFieldMacroblock(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) const;
    void WriteInterlacedMVData(MotionVector differential, bool nonDominant, BitWriter& bits) const;
    void WriteIntraPicturePattern(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) const;
    void WriteBVectors(const Macroblock& macroblock, const CodedMacroblock& coded, bool skipped, BitWriter& bits) const;
    void WriteMVData(MotionVector differential, bool more, BitWriter& bits) const;
    void WriteVectorKind(int kind, bool more, BitWriter& bits) const;
    void WriteBlockDC(int block, int differential, BitWriter& bits) const;
    void WriteSubBlocks(const CodedBlock& coded, bool& escapeSizesSent, BitWriter& bits) const;
    void WriteQuadrants(const CodedBlock& coded, BitWriter& bits) const;
    void WriteBlockTransform(const CodedBlock& coded, bool first, bool shared, BitWriter& bits) const;
    void WriteRunLevel(const AcCodes& codes, bool last, int run, int level, bool& escapeSizesSent,
                       BitWriter& bits) const;
    void WriteBlockAC(int block, const CodedBlock& coded, bool intra, int scan, bool& escapeSizesSent,
                      BitWriter& bits) const;
    void WriteEscaped(const AcCodes& codes, bool last, int run, int level, bool& escapeSizesSent,
                      BitWriter& bits) const;
    int BlockAcBits(int block, const CodedBlock& coded, bool intra) const;
    int RunLevelBits(const AcCodes& codes, bool last, int run, int level) const;

    const PictureHeader& picture_;
    const AcCodes& intraLumaCodes_;
    const AcCodes& otherCodes_;
    // By the direction of AC prediction. Outside I pictures they are all the scan of inter blocks.
    std::array<Scan, 3> scans_;
    std::array<ScanPositions, 3> positions_{};
    InterScans interScans_;
    int transformTable_;
    bool escapeSizesSent_ = false;
};

}  // namespace qre::vc1
