// Writes the macroblock layer of one VOP (ISO/IEC 14496-2, 6.2.5 to 6.2.7) and reconstructs its picture.
#pragma once

#include <optional>

#include "core/mpeg4/common/compensation.h"
#include "core/mpeg4/common/warp.h"
#include "core/mpeg4/encoder/motion_search.h"
#include "core/mpeg4/encoder/rate_control.h"
#include "core/mpeg4/encoder/texture_coder.h"

namespace qre::mpeg4 {

/// What a VOP is made from and into.
struct VopSlice {
    const MPEG4CoreParams& params;
    const VideoObjectLayer& layer;
    const VopHeader& vop;
    const Picture& source;
    const Picture& past;
    const Picture& future;
    Picture& reconstruction;
    MotionField& motion;                ///< As estimated for a P-VOP; that of the future anchor for a B-VOP.
    std::array<SearchRange, 2> ranges;  ///< Of a B-VOP, forward and backward.
    DirectTiming timing;
    MacroblockRateControl* rateControl;  ///< May be null.
    std::span<uint8_t> partitionSpace;   ///< Room for the second and third partitions, half each.
    std::span<const int> motionCosts;    ///< Of a predicted picture, the cost of each macroblock's motion choice.
};

class VopEncoder {
public:
    /// `bits` stands behind the VOP's header.
    VopEncoder(const VopSlice& slice, BitWriter& bits);

    /// Writes the macroblocks and the final stuffing.
    void Encode();
    int64_t QuantSum() const { return quantSum_; }

private:
    // All that coding a macroblock changes, so that it can be taken back and moved to the next packet.
    struct State {
        std::array<BitWriter, 3> partitions;
        int quant = 0;
        int nextQuant = 0;
        std::array<MotionVector, 2> predictors{};  // Of a B-VOP, forward and backward.
    };

    // A macroblock as it was before it was coded.
    struct Undo {
        State state;
        Motion motion;
        Position at;
        int64_t quantSum = 0;
    };

    Undo Save() const;
    void Restore(const Undo& undo);
    void EndPacket();
    void RecodeLastOfPacket();
    BitWriter& Partition(int index) { return state_.partitions[partitioned_ ? index : 0]; }
    int64_t BitsWritten() const;
    void ClosePartitions();
    void StartPacket();
    void StartGobIfDue();

    void CodeMacroblock();
    void CodeIntra();
    void CodeInter();
    void WriteType(int type);
    void WriteQuantChange(BitWriter& bits);
    void WriteVectors(const Motion& motion);
    void WriteVector(MotionVector difference, uint32_t fcode);

    void CodeBidirectional();
    BidirectionalType ChooseBidirectional(std::array<Motion, 2>& motion);
    int PredictionSad(const std::array<Motion, 2>& motion, BidirectionalType type);

    VopSlice slice_;
    const VopHeader& vop_;
    BitWriter& output_;
    bool shortHeader_;
    bool partitioned_;
    TextureCoder texture_;
    std::array<Compensator, 2> references_;  // Past and future.
    std::vector<MotionSearch> searches_;     // The same, in a B-VOP.

    std::optional<Warp> warp_;
    State state_;
    Position at_;
    MacroblockSamples source_;
    MacroblockSamples target_;
    int64_t packetStartBits_ = 0;
    bool overlapsPackets_;
    std::optional<Undo> previous_;  // Of the macroblock before this one.
    int64_t quantSum_ = 0;
    bool steersQuant_ = true;  // Whether the last macroblock counts for the rate control.
};

}  // namespace qre::mpeg4
