// H.264 9.3: the syntax elements of slice data under CABAC. `CavlcReader` has the same operations.
#pragma once

#include "bitstream/bit_reader.h"
#include "core/h264dec/parsing/cabac_engine.h"
#include "core/h264dec/parsing/entropy_coding.h"
#include "core/h264dec/parsing/neighbourhood.h"

namespace qre::h264 {

/// Throws `h264_exception` at damage. Positions count 4x4 blocks.
class CabacReader {
public:
    static constexpr bool kIsCabac = true;

    /// `around` describes the current macroblock at every call.
    CabacReader(const H264Slice& slice, const Neighbourhood& around);

    /// mb_skip_flag.
    bool ReadSkipped() {
        const bool skipped = Decision(skipContext_ + around_.Count(MacroblockContext::kNotSkipped)) != 0;
        if (skipped) NoteAbsentQpDelta();
        return skipped;
    }
    /// `fieldPairs` is the number of them among the pairs to the left and above.
    bool ReadFieldFlag(int fieldPairs) { return Decision(kFieldFlagContext + fieldPairs) != 0; }
    /// After each unit: the opposite of end_of_slice_flag.
    bool HasMoreData();

    int ReadMbType(SliceType type);
    int ReadSubMbType(SliceType type);
    bool ReadTransform8x8() {
        return Decision(kTransformContext + around_.Count(MacroblockContext::kTransform8x8)) != 0;
    }
    /// rem_intra4x4_pred_mode or `kPredictedMode`.
    int ReadIntraMode();
    int ReadChromaMode();
    /// `count` is at least 2.
    int ReadRefIdx(int list, int x, int y, int count);
    MotionVector ReadVectorDifference(int list, int x, int y);
    int ReadCodedPattern(bool intra, bool hasChroma);
    int ReadQpDelta();
    void NoteAbsentQpDelta() { lastQpDelta_ = 0; }

    /// The samples of an I_PCM macroblock are read from what the first gives, which then goes to the second.
    BitReader BeginPcm() const;
    void EndPcm(const BitReader& bits);

    /// Returns the number of coefficients.
    template <BlockCategory kCategory, class Coefficient>
    int ReadBlock(BlockSurroundings block, bool field, const BlockTarget<Coefficient>& target) {
        if constexpr (kCategory != BlockCategory::Luma8x8) {
            // 9.3.3.1.1.9: a block that is not available counts as coded beside an intra macroblock.
            const int mask = around_.current->Has(MacroblockContext::kIntra) ? ~0 : ~kCountUnavailable;
            const int increment = int{(block.leftCount & mask) != 0} + 2 * int{(block.topCount & mask) != 0};
            if (Decision(kResidualContexts[static_cast<int>(kCategory)].codedBlockFlag + increment) == 0) return 0;
        }
        return ReadCodedBlock<kCategory>(block.length, field, target);
    }

private:
    static constexpr int kFieldFlagContext = 70;
    static constexpr int kTransformContext = 399;

    // The contexts of the bins of an intra mb_type that follow the first two.
    struct IntraTypeContexts {
        int luma;
        int chroma;
        int chromaAc;
        int modeHigh;
        int modeLow;
    };

    [[gnu::always_inline]] int Decision(int ctxIdx) { return engine_.DecodeDecision(contexts_[ctxIdx]); }
    int ReadIntraMbType(int firstContext, const IntraTypeContexts& rest);
    int ReadIntraSuffix(int firstContext);
    int ReadPMbType();
    int ReadBMbType();
    int ReadBSubMbType();
    int ReadDifferenceComponent(int firstContext, int neighbourSum);
    template <BlockCategory kCategory, class Coefficient>
    int ReadCodedBlock(int length, bool field, const BlockTarget<Coefficient>& target);

    CabacEngine engine_;
    std::span<const uint8_t> rbsp_;
    const Neighbourhood& around_;
    int skipContext_;
    int lastQpDelta_ = 0;
    std::array<CabacContext, kCabacContextCount> contexts_;
};

}  // namespace qre::h264
