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
    /// Accounts for one VOP, an I-VOP coded at a scene change where `isSceneCut`.
    void Update(VopType type, int64_t vopBits, bool isSceneCut = false);

private:
    double AimedBits() const;

    int bitsPerFrame_;
    int intraPeriod_;
    int cutPaybackVops_;  // Over which the excess of a scene cut's I-VOP is paid back.
    int minQuant_;
    int quantP_;
    int previousQuantP_;
    int quantB_;
    int64_t excess_ = 0;
    int vops_ = 0;                 // Accounted for so far.
    int bitsVops_ = 0;             // Of those, the ones that the average of bits holds.
    int quantVops_ = 0;            // And the ones that the average of 1 / quantiser holds.
    int intraVops_ = 0;            // Lone scheduled I-VOPs, accounted for so far.
    double averageIntraBits_ = 0;  // Of those.
    double intraOwed_ = 0;         // What the VOPs after the last scheduled I-VOP are still to pay of its excess.
    double cutOwed_ = 0;           // What is still to be paid of the excess of scene cuts' I-VOPs.
    double cutPayment_ = 0;        // What each VOP pays of it.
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
