// The encoder's two ways to a bit rate: a quantiser for each VOP, or for each macroblock.
#pragma once

#include <cstdint>

#include "core/mpeg4/encoder/mpeg4_encoder_params.h"
#include "core/syntax/mpeg4/video_object_layer.h"

namespace qre::mpeg4 {

/// Follows a power law of bits against the quantiser, corrected by the distance from the budget.
class FrameRateControl {
public:
    /// `params.bitRate` allows one bit a picture at least.
    FrameRateControl(const MPEG4CoreParams& params, double frameRate);

    int GetQuant(VopType type) const { return type == VopType::B ? quantB_ : quantP_; }
    void Update(VopType type, int64_t vopBits);

private:
    int bitsPerFrame_;
    int minQuant_;
    int quantP_;
    int previousQuantP_;
    int quantB_;
    int64_t excess_ = 0;
    int vops_ = 0;      // Accounted for so far.
    int bitsVops_ = 0;  // Of those, the ones that the average of bits holds.
    VopType lastType_ = VopType::P;
    double averageInverseQuant_;
    double averageBits_;
};

/// Steps the quantiser after each macroblock, towards an even share of the VOP's target.
class MacroblockRateControl {
public:
    MacroblockRateControl(const MPEG4CoreParams& params, double frameRate, int mbCount);

    int GetQuant() const { return quant_; }
    void StartVop(VopType type);
    /// Takes the bits of the VOP so far, headers included, and returns the quantiser that is to follow `quant`.
    int UpdateMacroblock(int64_t vopBits, int quant, VopType type);
    void EndVop(int64_t vopBits, int64_t quantSum);

private:
    int64_t bitRate_;
    int64_t bitsPerFrame_;
    int intraPeriod_;
    int mbCount_;
    int minQuant_;
    int quant_;
    int64_t savings_ = 0;
    int64_t macroblockTarget_ = 0;
    int64_t targetSoFar_ = 0;
    int64_t bitsSoFar_ = 0;
};

}  // namespace qre::mpeg4
