// The macroblock and block layers of progressive one-vector pictures (SMPTE 421M 7.1.3 and 7.1.4). A `BitWriter`
// without a buffer makes the same code count bits.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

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

/// Each coefficient's position in a scan.
using ScanPositions = std::array<uint8_t, 64>;

struct CodedBlock {
    alignas(32) std::array<int16_t, 64> levels;  ///< In raster order.
    uint64_t nonZero = 0;                        ///< Bit i for level i, but never for the DC level of an intra block.
};

/// How a macroblock is sent, beside what its `Macroblock` says.
struct CodedMacroblock {
    bool direct = false;
    bool acPrediction = false;
    std::optional<bool> hybrid;                 ///< HYBRIDPRED.
    std::array<MotionVector, 2> differentials;  ///< By direction; zero for one that is not used.
    /// Of a four-vector macroblock, by luma block.
    std::array<std::optional<bool>, kLumaBlocks> blockHybrid;
    std::array<MotionVector, kLumaBlocks> blockDifferentials;
    /// An intra block's levels are less their prediction.
    std::array<CodedBlock, kBlocks> blocks;
    std::array<IntraDirection, kBlocks> directions{};
};

class MacroblockWriter {
public:
    /// Borrows `picture`.
    explicit MacroblockWriter(const PictureHeader& picture);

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
    /// Of MVDATA, which a zero differential without coefficients does not need.
    int VectorBits(MotionVector differential, bool hasCoefficients) const;
    /// Of CBPCY, and of an intra macroblock's MVDATA.
    int PatternBits(uint8_t codedBlocks, bool intra) const;

private:
    class AcCodes;

    int WriteMacroblock(const MacroblockSite& site, const CodedMacroblock& coded, bool& escapeSizesSent,
                        BitWriter& bits) const;
    int WriteFourVectors(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) const;
    void WriteIntraPicturePattern(const MacroblockSite& site, const CodedMacroblock& coded, BitWriter& bits) const;
    void WriteBVectors(const Macroblock& macroblock, const CodedMacroblock& coded, bool skipped, BitWriter& bits) const;
    void WriteMVData(MotionVector differential, bool more, BitWriter& bits) const;
    void WriteVectorKind(int kind, bool more, BitWriter& bits) const;
    void WriteBlockDC(int block, int differential, BitWriter& bits) const;
    void WriteBlockAC(int block, const CodedBlock& coded, bool intra, int scan, bool& escapeSizesSent,
                      BitWriter& bits) const;
    void WriteEscaped(const AcCodes& codes, bool last, int run, int level, bool& escapeSizesSent,
                      BitWriter& bits) const;

    const PictureHeader& picture_;
    const AcCodes& intraLumaCodes_;
    const AcCodes& otherCodes_;
    // By the direction of AC prediction. Outside I pictures they are all the scan of inter blocks.
    std::array<Scan, 3> scans_;
    std::array<ScanPositions, 3> positions_{};
    bool escapeSizesSent_ = false;
};

}  // namespace qre::vc1
