#include "core/vc1enc/block_coder.h"

namespace qre::vc1 {
namespace {

// Magnitudes are rounded up from two thirds of a step.
primitives::vc1::ForwardQuantizer ForwardQuantizerOf(int step, int deadZone) {
    return {static_cast<int16_t>(step / 3 - deadZone), static_cast<uint16_t>((65536 + step - 1) / step)};
}

// By how much AC prediction raises the energy of a block's levels.
int PredictionLoss(const CodedBlock& block, const IntraPredictor::Result& prediction) {
    if (prediction.source == nullptr) return 0;
    int loss = 0;
    for (int i = 1; i < 8; ++i)
        loss += prediction.Ac(i) * (prediction.Ac(i) - 2 * block.levels[i * prediction.AcStride()]);
    return loss;
}

void SubtractAcPrediction(const IntraPredictor::Result& prediction, CodedBlock& block) {
    if (prediction.source == nullptr) return;
    for (int i = 1; i < 8; ++i) {
        const int index = i * prediction.AcStride();
        const uint64_t bit = uint64_t{1} << index;
        block.levels[index] = static_cast<int16_t>(block.levels[index] - prediction.Ac(i));
        block.nonZero = block.levels[index] != 0 ? block.nonZero | bit : block.nonZero & ~bit;
    }
}

}  // namespace

BlockCoder::BlockCoder(Profile profile, const PictureHeader& picture)
    : quantizer_(picture.quantizer),
      deadZone_(quantizer_.DeadZone(picture.uniformQuantizer)),
      acQuantizer_(ForwardQuantizerOf(quantizer_.AcStep(), deadZone_)) {
    if (profile == Profile::Advanced || !picture.IsIntra()) intraOffset_.fill(128);
}

void BlockCoder::QuantizeIntra(Planes::Block source, CodedBlock& out) const {
    forward_.transform8x8(out.levels.data(), source.samples, source.stride, intraOffset_.data(), 0);
    // Rounded to the nearest step: truncation would pull every block's mean towards mid-grey.
    const int step = quantizer_.DcStep();
    const int dc = (out.levels[0] + (out.levels[0] >= 0 ? step / 2 : -(step / 2))) / step;
    out.nonZero = forward_.quantize(out.levels.data(), acQuantizer_) & ~uint64_t{1};
    out.levels[0] = static_cast<int16_t>(dc);
}

void BlockCoder::QuantizeInter(Planes::Block source, Planes::Block prediction, CodedBlock& out) const {
    forward_.transform8x8(out.levels.data(), source.samples, source.stride, prediction.samples, prediction.stride);
    out.nonZero = forward_.quantize(out.levels.data(), acQuantizer_);
}

void BlockCoder::ReconstructIntra(const CodedBlock& block, Planes::Block target) const {
    alignas(32) std::array<int16_t, 64> coefficients = block.levels;
    alignas(32) std::array<int16_t, 64> samples;
    inverse_.dequantize(coefficients.data(), quantizer_.AcStep(), deadZone_);
    coefficients[0] = static_cast<int16_t>(block.levels[0] * quantizer_.DcStep());
    inverse_.transform8x8(samples.data(), 8, coefficients.data());
    inverse_.putRows(target.samples, target.stride, samples.data(), 8, 8, intraOffset_[0]);
}

void BlockCoder::ReconstructInter(const CodedBlock& block, Planes::Block target) const {
    if (block.nonZero == 0) return;
    alignas(32) std::array<int16_t, 64> coefficients = block.levels;
    inverse_.dequantize(coefficients.data(), quantizer_.AcStep(), deadZone_);
    inverse_.add[static_cast<size_t>(TransformType::k8x8)](target.samples, target.stride, coefficients.data());
}

void ChooseACPrediction(const MacroblockSite& site, IntraPredictor& predictor, CodedMacroblock& coded) {
    std::array<IntraPredictor::Result, kBlocks> predictions;
    int loss = 0;
    for (int block = 0; block < kBlocks; ++block) {
        if (!site.current->IsIntra(block)) continue;
        predictions[block] = predictor.Predict(site, block);
        predictor.Store(site, block, coded.blocks[block].levels);
        loss += PredictionLoss(coded.blocks[block], predictions[block]);
    }
    // A prediction exists only from an intra neighbour, which is also what ACPRED needs to be sent.
    coded.acPrediction = loss < 0;
    for (int block = 0; block < kBlocks; ++block) {
        if (!site.current->IsIntra(block)) continue;
        CodedBlock& levels = coded.blocks[block];
        const bool fromTop = predictions[block].direction == IntraDirection::Top;
        coded.directions[block] = fromTop ? IntraDirection::Top : IntraDirection::Left;
        levels.levels[0] = static_cast<int16_t>(levels.levels[0] - predictions[block].dc);
        if (coded.acPrediction) SubtractAcPrediction(predictions[block], levels);
        if (levels.nonZero != 0) site.current->codedBlocks |= BlockBit(block);
    }
}

}  // namespace qre::vc1
