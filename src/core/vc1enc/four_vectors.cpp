/*
 * Turns the current macroblock's record of vectors and intra blocks into what is coded for it:
 * first the vector differentials, then the quantised levels block by block. The record must hold
 * the vectors beforehand, and gets the coded block flags, transforms and quadrants back. The
 * motion-compensated prediction goes into the target, where each block is then reconstructed in
 * place, so the target serves as both prediction and result.
 */
#include "core/vc1enc/four_vectors.h"

namespace qre::vc1 {

void CodeFourVectors(const PictureTools& tools, const MacroblockSite& site, const Planes& target,
                     CodedMacroblock& coded) {
    Macroblock& macroblock = *site.current;
    // Cleared first, as the block loop only adds bits.
    macroblock.codedBlocks = 0;
    coded.direct = false;
    coded.acPrediction = false;
    coded.differentials = {};
    coded.nonDominant = {};
    coded.hybrid.reset();
    const PictureHeader& picture = tools.picture;
    const Direction direction = macroblock.prediction == Prediction::Backward ? kBackward : kForward;
    if (picture.type == PictureType::B) {
        // 10.4.6: the other direction takes its predictor into the dominant field, as a decoder does.
        const Direction other = Reverse(direction);
        const FieldVectorPredictor predictor(site, picture, other, kWholeMacroblock);
        const bool dominant = predictor.OppositeDominates();
        macroblock.SetVector(other, AddDifferential(predictor.Predict(dominant).vector, {}, picture, dominant),
                             dominant);
    }
    // 8.3.5.3 and 10.3.5.4: each block is predicted from its neighbours, the macroblock's earlier blocks among them;
    // in a field from those into its own reference field.
    for (int block = 0; block < kLumaBlocks; ++block) {
        coded.blockHybrid[block].reset();
        coded.blockDifferentials[block] = {};
        coded.blockNonDominant[block] = false;
        // An intra block has no vector to code and keeps the cleared fields.
        if (macroblock.IsIntra(block)) continue;
        const MotionVector vector = macroblock.vectors[direction][block];
        VectorPredictor predicted;
        if (picture.IsField()) {
            const FieldVectorPredictor field(site, picture, direction, block);
            const bool opposite = macroblock.IsOpposite(direction, block);
            predicted = field.Predict(opposite);
            // With a single reference field the flag stays false. With two, a vector into the
            // opposite field is non-dominant when the predictor favours the same field, and the
            // other way round.
            coded.blockNonDominant[block] = picture.twoReferences && opposite != field.OppositeDominates();
        } else {
            predicted = PredictProgressiveVector(site, block);
        }
        const ChosenPredictor predictor = ChooseHybridPredictor(predicted, vector);
        coded.blockDifferentials[block] = vector - predictor.vector;
        coded.blockHybrid[block] = predictor.hybrid;
    }

    tools.compensator.Predict(site, target);
    const Planes source = tools.source.Samples().At(site.column, site.row);
    for (int block = 0; block < kBlocks; ++block) {
        CodedBlock& levels = coded.blocks[block];
        if (macroblock.IsIntra(block)) {
            tools.blocks.QuantizeIntra(block, source.BlockOf(block), tools.writer, tools.lambda, levels);
            tools.blocks.ReconstructIntra(levels, target.BlockOf(block));
            continue;
        }
        tools.blocks.QuantizeInter(block, source.BlockOf(block), target.BlockOf(block), tools.writer, tools.lambda,
                                   levels);
        // Without levels, the prediction already in the target is the reconstruction, and the
        // block's bit stays clear.
        if (levels.nonZero == 0) continue;
        macroblock.codedBlocks |= BlockBit(block);
        macroblock.transforms[block] = levels.transform;
        macroblock.codedQuadrants[block] = levels.quadrants;
        tools.blocks.ReconstructInter(levels, target.BlockOf(block));
    }
    // Comes after the loop, so that `coded` is passed on with the levels of all blocks filled in.
    if (macroblock.intraBlocks != 0) ChooseACPrediction(site, tools.intraPredictor, coded);
}

}  // namespace qre::vc1
