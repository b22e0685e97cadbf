// The choice of the prediction modes of an Intra_4x4 or Intra_8x8 macroblock, block by block.
#pragma once

#include "core/h264enc/coding/residual_coder.h"

namespace qre::h264::enc {

/// `kSize` is 4 or 8. Each block is coded as soon as its mode is chosen, since the next is predicted from it; so a
/// candidate that wins needs no second coding.
template <class Sample, int kSize>
class IntraBlockDecision {
public:
    explicit IntraBlockDecision(H264EncSliceState<Sample>& slice) : slice_(slice), coder_(slice) {}

    /// The macroblock's cost; above `bound` it may be that of some blocks only. Leaves the record as that of a trial.
    Cost SelectModes(Cost bound);
    /// Puts the modes that were selected last into the record, and their reconstruction on the slice's canvas.
    void CodeMBIntraNxNLuma();

private:
    static constexpr int kStep = kSize * kSize / 16;  // In coding order, from a block to the next.

    struct Block {
        int index;  // Of its first 4x4 block, in raster order.
        unsigned neighbours;
        int mostProbableMode;
    };
    struct ModeCost {
        int mode;
        Cost cost;
    };

    Block BlockAt(int index) const;
    void Predict(const Block& block, int mode);
    Cost PredictionError(const Block& block, int mode, bool bySad);
    Cost ModeBitCost(const Block& block, int mode) const {
        return slice_.BitCost(mode == block.mostProbableMode ? 1 : 4);
    }
    ModeCost SelectBlockModeSAD(const Block& block);
    template <class Measure>
    static ModeCost CheapestMode(const Block& block, std::array<Cost, 2> modeBits, Measure measure);
    std::array<int, 3> MostPromisingModes(const Block& block);
    ModeCost SelectBlockModeRD(const Block& block, H264EncBitCounter& counter);
    void CountBlock(const Block& block, int mode, H264EncBitCounter& counter) const;
    template <class Choose>
    Cost ChooseBlockModes(Cost bound, Choose choose);
    Cost MacroblockRdCost();

    H264EncSliceState<Sample>& slice_;
    ResidualCoder<Sample> coder_;
    Canvas<Sample> canvas_;
    std::array<int8_t, 16> modes_{};
    uint16_t codedLuma_ = 0;
};

}  // namespace qre::h264::enc
