// H.264 9.1 and 9.2: the syntax elements of slice data under CAVLC. `CabacReader` describes the operations.
#pragma once

#include "bitstream/vlc.h"
#include "core/h264dec/h264_exception.h"
#include "core/h264dec/parsing/entropy_coding.h"
#include "core/h264dec/parsing/neighbourhood.h"
#include "core/syntax/h264/cavlc_tables.h"

namespace qre::h264 {

// Reads slice data elements straight from the bits, carrying only one thing from macroblock to
// macroblock: the rest of the current skip run. Codes with a limited range pass through
// `ReadBelow`, which rejects values outside it. `ReadBlock` picks a table from the neighbours'
// counts, decodes a token and calls `ReadCodedBlock` only if that token is not zero. For PCM
// samples the position is lent out by `BeginPcm` and must come back through `EndPcm`.
class CavlcReader {
public:
    static constexpr bool kIsCabac = false;

    CavlcReader(const H264Slice& slice, const Neighbourhood&);

    /// Whether the next macroblock lies in an mb_skip_run.
    bool ReadSkipped() {
        // A run of 2 answers true, true, false. The last decrement leaves -1, which equals
        // `kRunUnread`, so the call after the coded macroblock reads a new run.
        if (skipsLeft_ == kRunUnread) skipsLeft_ = bits_.ReadUe();
        return skipsLeft_-- > 0;
    }
    bool ReadFieldFlag(int) { return bits_.ReadFlag(); }
    bool HasMoreData() {
        RequireValid(!bits_.Overrun());
        // A pending run counts as data even when the bits are used up, because a slice may end in
        // skipped macroblocks.
        return skipsLeft_ > 0 || bits_.Position() < end_;
    }

    int ReadMbType(SliceType type) { return ReadBelow(FirstIntraMbType(type) + kMbTypePcm + 1); }
    int ReadSubMbType(SliceType type) { return ReadBelow(type == SliceType::P ? 4 : 13); }
    bool ReadTransform8x8() { return bits_.ReadFlag(); }
    int ReadIntraMode() { return bits_.ReadFlag() ? kPredictedMode : static_cast<int>(bits_.Read(3)); }
    int ReadChromaMode() { return ReadBelow(4); }
    // With two references the index is one inverted bit: a 1 means index 0.
    int ReadRefIdx(int, int, int, int count) { return count == 2 ? int{!bits_.ReadFlag()} : ReadBelow(count); }
    MotionVector ReadVectorDifference(int, int, int) {
        // The braces matter: they guarantee that x is read before y.
        return {static_cast<int16_t>(bits_.ReadSe()), static_cast<int16_t>(bits_.ReadSe())};
    }
    int ReadCodedPattern(bool intra, bool hasChroma);
    int ReadQpDelta() { return bits_.ReadSe(); }
    void NoteAbsentQpDelta() {}

    // Hands out a copy, so `bits_` stays at the first sample until `EndPcm` stores the advanced
    // reader.
    BitReader BeginPcm() {
        bits_.AlignToByte();
        return bits_;
    }
    void EndPcm(const BitReader& bits) { bits_ = bits; }

    /// An 8x8 block is read as four of 16 coefficients.
    template <BlockCategory kCategory, class Coefficient>
    int ReadBlock(BlockSurroundings block, bool, const BlockTarget<Coefficient>& target) {
        // 9.2.1: nC. The mark of a block that is not available lies above the bits of any count.
        const int sum = block.leftCount + block.topCount;
        // Counts of 3 and 4 give (7 + 1) / 2 = 4. If one side is unavailable, the remainder is the
        // other side's count, and if both are, it is 0.
        const int nC = sum < kCountUnavailable ? (sum + 1) / 2 : sum % kCountUnavailable;
        bits_.Refill();
        const int token = TokenCode(kCategory == BlockCategory::ChromaDc, block.length, nC).Decode(bits_);
        return token == 0 ? 0 : ReadCodedBlock(token, block.length, target);
    }

private:
    static constexpr int64_t kRunUnread = -1;

    struct Codes {
        Codes();

        std::vector<Vlc> coeffToken;
        std::vector<Vlc> totalZeros;
        std::vector<Vlc> totalZerosDc420;
        std::vector<Vlc> totalZerosDc422;
        std::vector<Vlc> runBefore;
        std::array<const Vlc*, 17> coeffTokenByNc;
    };
    static const Codes& SharedCodes();

    // `limit` itself is already invalid. The comparison is unsigned, so huge codes fail as well
    // instead of turning negative.
    int ReadBelow(int limit) {
        const uint32_t value = bits_.ReadUe();
        RequireValid(value < static_cast<uint32_t>(limit));
        return static_cast<int>(value);
    }
    const Vlc& TokenCode(bool chromaDc, int length, int nC) const {
        if (!chromaDc) return *codes_.coeffTokenByNc[nC];
        return codes_.coeffToken[length == 4 ? kCoeffTokenChromaDc420 : length == 8 ? kCoeffTokenChromaDc422 : 0];
    }
    template <class Coefficient>
    int ReadCodedBlock(int token, int length, const BlockTarget<Coefficient>& target);

    BitReader bits_;
    uint64_t end_;  // The place of the stop bit.
    const Codes& codes_;
    int64_t skipsLeft_ = kRunUnread;
};

}  // namespace qre::h264
