#include "core/vc1enc/four_vectors.h"

namespace qre::vc1 {

void CodeFourVectors(const PictureTools& tools, const MacroblockSite& site, const Planes& target,
                     CodedMacroblock& coded) {
    Macroblock& macroblock = *site.current;
    macroblock.codedBlocks = 0;
    coded.acPrediction = false;
    coded.differentials = {};
    coded.hybrid.reset();
    // 8.3.5.3: each block is predicted from its neighbours, the macroblock's earlier blocks among them.
    for (int block = 0; block < kLumaBlocks; ++block) {
        coded.blockHybrid[block].reset();
        coded.blockDifferentials[block] = {};
        if (macroblock.IsIntra(block)) continue;
        const MotionVector vector = macroblock.vectors[kForward][block];
        const ChosenPredictor predictor = ChooseHybridPredictor(PredictProgressiveVector(site, block), vector);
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
        if (levels.nonZero == 0) continue;
        macroblock.codedBlocks |= BlockBit(block);
        macroblock.transforms[block] = levels.transform;
        macroblock.codedQuadrants[block] = levels.quadrants;
        tools.blocks.ReconstructInter(levels, target.BlockOf(block));
    }
    if (macroblock.intraBlocks != 0) ChooseACPrediction(site, tools.intraPredictor, coded);
}

}  // namespace qre::vc1
