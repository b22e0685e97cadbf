// Decides on, writes and reconstructs the macroblocks of an H.261 picture.
#pragma once

#include "core/h261/picture.h"
#include "core/syntax/h26x/block_coder.h"
#include "core/syntax/h26x/encoder.h"

namespace qre::h261 {

/// Serves one picture.
class GobEncoder {
public:
    GobEncoder(BitWriter& bits, const EncoderFrames& frames, const EncoderParams& params, int quant)
        : bits_(bits), frames_(frames), params_(params), pictureQuant_(quant) {}

    void Encode(int number, bool intra);

private:
    void CodeIntra(Vector mb);
    void CodePredicted(Vector mb);
    bool PredictBest(Vector mb, Match& match);
    BlockMatcher MatcherOf(Vector mb, int plane) const;
    int AdaptedQuant(int pattern, int firstCoefficient) const;
    void WriteMacroblock(int type, int quant, Vector vector, int pattern);

    BitWriter& bits_;
    EncoderFrames frames_;
    const EncoderParams& params_;
    int pictureQuant_;
    MacroblockCoder coder_;
    int quant_ = 0;        ///< GQUANT, or the last MQUANT.
    int addressStep_ = 0;  ///< Since the last coded macroblock.
    Vector predictor_;
};

}  // namespace qre::h261
