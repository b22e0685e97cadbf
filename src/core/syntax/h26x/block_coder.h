// The forward transform and the quantisers of the H.261 and H.263 encoders.
#pragma once

#include <bit>

#include "bitstream/bit_writer.h"
#include "bitstream/vlc.h"
#include "core/syntax/common/scan_order.h"
#include "core/syntax/h26x/frame.h"
#include "primitives/block_cost.h"

namespace qre::h26x {

inline constexpr int kMaxLevel = 127;

inline void WriteCode(BitWriter& bits, CodeWord word) {
    bits.Write(word.bits, word.length);
}

/// Appends a sign bit, 1 for a negative `value`.
inline void WriteSignedCode(BitWriter& bits, CodeWord word, int value) {
    bits.Write(word.bits << 1 | (value < 0 ? 1 : 0), word.length + 1);
}

/// A scan in both directions.
struct Scan {
    constexpr explicit Scan(const std::array<uint8_t, 64>& scan) : order(scan) {
        for (uint8_t i = 0; i < 64; ++i) position[order[i]] = i;
    }

    std::array<uint8_t, 64> order;
    std::array<uint8_t, 64> position{};
};

inline constexpr Scan kZigzag(kZigzagScan);

/// `Intra` has an INTRADC; `AdvancedIntra` is H.263 Annex I.
enum class BlockKind { Intra, Inter, AdvancedIntra };

/// Holds a block's coefficients, and after `Quantize` its levels.
class CodedBlock {
public:
    Coefficients& Values() { return values_; }
    /// The largest magnitude of the coefficients from `first` on.
    int Peak(int first) const;
    void Quantize(BlockKind kind, int quant, int maxLevel = kMaxLevel);

    /// Whether there is a level other than INTRADC.
    bool HasEvents() const { return events_ != 0; }
    bool HasAc() const { return events_ > 1; }
    void WriteIntraDc(BitWriter& bits) const { bits.Write(values_[0] == 128 ? 255 : values_[0], 8); }

    /// Calls `visit(run, level, last)` for each event.
    template <class Visit>
    void ForEachEvent(const Scan& scan, Visit visit) const {
        uint64_t positions = 0;
        for (uint64_t rest = events_; rest != 0; rest &= rest - 1) {
            positions |= uint64_t{1} << scan.position[std::countr_zero(rest)];
        }
        for (int next = kind_ == BlockKind::Intra ? 1 : 0; positions != 0;) {
            const int position = std::countr_zero(positions);
            positions &= positions - 1;
            visit(position - next, values_[scan.order[position]], positions == 0);
            next = position + 1;
        }
    }

    /// Into a block of zeros.
    void Dequantize(Coefficients& coefficients) const;

private:
    alignas(32) Coefficients values_{};
    uint64_t events_ = 0;  ///< A bit for each level, in raster order.
    BlockKind kind_ = BlockKind::Intra;
    int quant_ = 0;
};

/// The blocks of one macroblock on their way from the source to the reconstruction.
struct MacroblockCoder {
    void TransformIntra(const Frame& source, Vector mb);
    /// Returns the pattern of the blocks whose difference from `prediction` is worth a transform at `quant`.
    int TransformInter(const Frame& source, const Frame& prediction, Vector mb, int lumaSad, int quant);
    /// Writes an intra macroblock, or adds the blocks of `pattern` to the prediction that `frame` holds.
    void Reconstruct(Frame& frame, Vector mb, bool intra, int pattern);

    const primitives::DctKernels& dct = primitives::Dct();
    const primitives::BlockCostKernels<uint8_t>& costs = primitives::BlockCost<uint8_t>();
    std::array<CodedBlock, kBlocks> blocks;
    std::array<int, kBlocks> sads{};  ///< From `TransformInter`.
    Residual residual;
};

/// A block whose SAD is below this many times the quantiser would quantise to nothing.
inline constexpr int kBlockSadFactor = 16;

}  // namespace qre::h26x
