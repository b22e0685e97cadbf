// The macroblock layer of a VOP (ISO/IEC 14496-2, 6.2.5 to 6.2.7), with its packets and its recovery from damage.
#pragma once

#include <optional>

#include "core/mpeg4/common/coefficient_code.h"
#include "core/mpeg4/common/compensation.h"
#include "core/mpeg4/common/intra_prediction.h"
#include "core/mpeg4/common/warp.h"

namespace qre::mpeg4 {

/// What a VOP is decoded from and into. The pictures have the size of `motion`.
struct VopContext {
    const VideoObjectLayer& layer;
    bool shortHeader;
    const Picture& past;  ///< Also fills whatever is damaged.
    const Picture& future;
    Picture& current;
    MotionField& motion;  ///< Written by an anchor, read by the B-VOPs before it.
    DirectTiming timing{};
    bool withoutPast = false;  ///< No picture came before: what is lost is filled from the picture itself.
};

/// Decodes one coded VOP.
class VopDecoder {
public:
    /// `bits` stands behind the VOP's header.
    VopDecoder(const VopContext& context, const VopHeader& vop, const BitReader& bits);

    /// Writes every macroblock; false if some had to be concealed.
    [[nodiscard]] bool Decode();
    /// Decodes up to the first damage only, leaving the rest of the picture as it was; false if there is some.
    [[nodiscard]] bool DecodesWhole();
    /// The bytes that it has read.
    size_t BytesUsed() const { return bits_.Bytes().size() - bits_.RemainingBytes().size(); }

private:
    enum class Outcome { Done, Stuffing, Damaged };

    // What the layers above the coefficients say about a macroblock, apart from its motion.
    struct Macroblock {
        bool coded = false;
        bool changesQuant = false;
        bool acPrediction = false;
        bool fieldDct = false;
        bool separateDc = false;
        int pattern = 0;
        int quant = 0;
        std::array<int16_t, kBlockCount> dc{};  // From a partition of their own.
    };

    // Packets and groups of blocks.
    bool DecodePackets(bool stopAtDamage);
    bool DecodePacket();
    bool AtResyncMarker();
    bool SeekResyncMarker();
    bool ReadPacketHeader();
    bool ReadGobHeader();
    bool StartPacket(int index, int quant);
    void ConcealPacket();
    void ConcealUpTo(int index);
    void FillFromPicture();
    bool DecodePartitions();
    bool ReadFirstPartition();

    // Macroblocks of I-, P- and S-VOPs.
    Outcome DecodeMacroblock();
    Outcome ReadType(const Position& at, Macroblock& mb);
    bool ReadPattern(const Position& at, Macroblock& mb);
    void ReadQuantChange(const Position& at, Macroblock& mb);
    void ReadInterlacing(Macroblock& mb);
    bool ReadVectors(const Position& at);
    bool ReadVector(MotionVector predictor, uint32_t fcode, MotionVector& out);
    bool ReadDcs(Macroblock& mb);
    bool DecodeTexture(const Macroblock& mb);
    bool DecodeIntraBlock(const Macroblock& mb, int block, Samples target);
    bool DecodeShortHeaderIntraBlock(const Macroblock& mb, int block, Samples target);
    bool ReadResidual(const Macroblock& mb);
    void FinishOverlapped();

    // Macroblocks of B-VOPs.
    Outcome DecodeBidirectional();
    bool ReadBidirectionalMotion(BidirectionalType type, std::array<Motion, 2>& motion);

    MacroblockSamples Target() const { return context_.current.Macroblock(at_.column, at_.row); }
    const Scan& DefaultScan() const { return vop_.alternateVerticalScan ? h263::kAlternateVerticalScan : kZigzagScan; }

    VopContext context_;
    const VideoObjectLayer& layer_;
    MotionField& field_;
    VopHeader vop_;
    BitReader bits_;
    const CoefficientCode& intraCode_;
    const CoefficientCode& interCode_;
    std::array<Compensator, 2> references_;  // Past and future.
    std::optional<Warp> warp_;
    IntraPredictor intraPredictor_;

    Position at_;
    int quant_;
    Residual residual_;
    std::optional<Position> overlapped_;  // Waits, with `residual_`, for the vectors of its right neighbour.
    std::vector<Macroblock> packet_;
    std::vector<uint8_t> concealed_;  // By macroblock, where `withoutPast`; empty until something is.
    std::array<std::array<MotionVector, 2>, 2> predictors_{};  // Of a B-VOP, by direction and field.
};

/// Reads a difference of two vectors (6.2.6.2); false for damage.
[[nodiscard]] bool ReadVectorDifference(BitReader& bits, int fcode, MotionVector& out);

}  // namespace qre::mpeg4
