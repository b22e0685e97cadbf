/*
 * Turns 8x8 blocks of samples into quantised levels, and levels back into samples with the same
 * steps and dead zone. The bits of `nonZero` follow the raster order of the levels, and
 * reconstruction picks its kernels by them, so whatever changes a level has to update its bit. An
 * intra block must be reconstructed before `ChooseACPrediction` runs, because that subtracts the
 * predictions from the levels in place.
 */
#include "core/vc1enc/block_coder.h"

#include <algorithm>

#include "primitives/block_cost.h"

namespace qre::vc1 {
namespace {

// Magnitudes are rounded up from two thirds of a step.
primitives::vc1::ForwardQuantizer ForwardQuantizerOf(int step, int deadZone) {
    // The second value is 65536 / step rounded up. For a step of 6 that is 10923, and 6 * 10923 =
    // 65538 still reaches 65536, where 10922 would stop short at 65532. The step must be at least
    // 2, as 65536 itself does not fit 16 bits.
    return {static_cast<int16_t>(step / 3 - deadZone), static_cast<uint16_t>((65536 + step - 1) / step)};
}

// By how much AC prediction raises the energy of a block's levels.
int PredictionLoss(const CodedBlock& block, const IntraPredictor::Result& prediction) {
    // Each term equals (level - prediction)² - level². A level of 5 predicted as 4 gives 4 * (4 -
    // 10) = -24, which is 1 - 25; a negative sum therefore means that prediction helps.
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
        // Subtraction can clear a level (3 - 3) as well as create one (0 - 2), so the bit is set
        // or cleared afresh each time.
        block.nonZero = block.levels[index] != 0 ? block.nonZero | bit : block.nonZero & ~bit;
    }
}

}  // namespace

// The dead zone is derived from `quantizer_`, and `acQuantizer_` from both, so these members have
// to stay declared in this order. A picture that names no transform of its own leaves the choice
// to each block.
BlockCoder::BlockCoder(Profile profile, const PictureHeader& picture, bool trellis)
    : quantizer_(picture.quantizer),
      deadZone_(quantizer_.DeadZone(picture.uniformQuantizer)),
      acQuantizer_(ForwardQuantizerOf(quantizer_.AcStep(), deadZone_)),
      variableTransform_(!picture.transform.has_value()),
      trellis_(trellis),
      blockScan_(IntraScanOf(picture, false, IntraDirection::None)),
      subBlockScans_(InterScansOf(profile, picture.coding)) {
    // Only intra pictures outside the advanced profile keep an offset of 0. `ReconstructIntra`
    // adds the same offset back.
    if (profile == Profile::Advanced || !picture.IsIntra()) intraOffset_.fill(128);
}

void BlockCoder::QuantizeIntra(Planes::Block source, CodedBlock& out) const {
    // The stride of 0 makes the kernel read the one row of `intraOffset_` for all eight rows.
    forward_.transform8x8(out.levels.data(), source.samples, source.stride, intraOffset_.data(), 0);
    // Rounded to the nearest step: truncation would pull every block's mean towards mid-grey.
    const int step = quantizer_.DcStep();
    // The DC is taken here because `quantize` overwrites the coefficients in place with the AC
    // step. With a step of 8, 21 gives 25 / 8 = 3 and -21 gives -3. Bit 0 is then masked out, so
    // that `nonZero` speaks of AC levels alone in an intra block.
    const int dc = (out.levels[0] + (out.levels[0] >= 0 ? step / 2 : -(step / 2))) / step;
    out.nonZero = forward_.quantize(out.levels.data(), acQuantizer_) & ~uint64_t{1};
    out.levels[0] = static_cast<int16_t>(dc);
}

namespace {

// A squared error of the coefficients is about this many times smaller than that of the samples they make.
constexpr double kSampleErrorPerCoefficientError = 1.27;

// Lets the trellis price run and level pairs by the writer's own tables. It holds the writer by
// reference, so it must not outlive the call that it is made for.
class WriterCosts final : public Trellis::Costs {
public:
    WriterCosts(const MacroblockWriter& writer, bool intraLuma) : writer_(writer), intraLuma_(intraLuma) {}
    int RunLevelBits(bool last, int run, int level) const override {
        return writer_.RunLevelBits(intraLuma_, last, run, level);
    }

private:
    const MacroblockWriter& writer_;
    bool intraLuma_;
};

}  // namespace

// Replaces the unquantised coefficients from `first` on by levels, sub-block by sub-block.
void BlockCoder::QuantizeByTrellis(CodedBlock& out, int first, const MacroblockWriter& writer, bool intraLuma,
                                   double lambda) const {
    const WriterCosts costs(writer, intraLuma);
    // `lambda` weighs bits against the squared error of samples, but the trellis measures
    // coefficients, whose error is smaller; the weight shrinks by the same ratio. A `lambda` of 20
    // gives 320 / 1.27, cut to 251.
    const auto weight = static_cast<int64_t>(16 * lambda / kSampleErrorPerCoefficientError);
    const bool whole = out.transform == TransformType::k8x8;
    const Scan scan = whole ? blockScan_ : subBlockScans_[static_cast<size_t>(out.transform)];
    for (const SubBlock& part : SubBlocksOf(out.transform)) {
        // Each sub-block starts at its own corner within the 8x8 raster. `trellisPaths_` is
        // mutable state shared by all calls on this coder, so being const does not make this
        // method fit for concurrent use.
        trellisPaths_.Quantize(&out.levels[part.y * 8 + part.x], scan, first, quantizer_.AcStep(), weight, costs);
    }
    // Both masks are rebuilt from the chosen levels. Bits below `first` stay clear, which keeps
    // the DC of an intra block out of `nonZero`.
    out.nonZero = 0;
    for (int i = first; i < 64; ++i) out.nonZero |= out.levels[i] != 0 ? uint64_t{1} << i : 0;
    out.quadrants = 0;
    for (const SubBlock& part : SubBlocksOf(out.transform)) {
        if ((out.nonZero & part.levels) != 0) out.quadrants |= part.quadrants;
    }
}

void BlockCoder::QuantizeIntra(int block, Planes::Block source, const MacroblockWriter& writer, double lambda,
                               CodedBlock& out) const {
    // Chroma blocks take the plain path even with the trellis on.
    if (!trellis_ || block >= kLumaBlocks) return QuantizeIntra(source, out);
    forward_.transform8x8(out.levels.data(), source.samples, source.stride, intraOffset_.data(), 0);
    const int step = quantizer_.DcStep();
    const int dc = (out.levels[0] + (out.levels[0] >= 0 ? step / 2 : -(step / 2))) / step;
    // Has to be set before the trellis runs, which reads the scan and the sub-blocks from it. The
    // trellis starts at 1, so the DC, already worked out above, is written last over its raw
    // coefficient.
    out.transform = TransformType::k8x8;
    QuantizeByTrellis(out, 1, writer, true, lambda);
    out.levels[0] = static_cast<int16_t>(dc);
}

void BlockCoder::QuantizeInter(Planes::Block source, Planes::Block prediction, CodedBlock& out,
                               TransformType transform) const {
    // Unlike in intra blocks, the DC is quantised like any other coefficient and keeps its bit in
    // `nonZero`.
    if (transform == TransformType::k8x8) {
        out.nonZero = forward_.transformQuantize8x8(out.levels.data(), source.samples, source.stride,
                                                    prediction.samples, prediction.stride, acQuantizer_);
    } else {
        primitives::vc1::ForwardTransform(transform, out.levels.data(), source.samples, source.stride,
                                          prediction.samples, prediction.stride);
        out.nonZero = forward_.quantize(out.levels.data(), acQuantizer_);
    }
    out.transform = transform;
    out.quadrants = 0;
    for (const SubBlock& part : SubBlocksOf(transform)) {
        if ((out.nonZero & part.levels) != 0) out.quadrants |= part.quadrants;
    }
}

void BlockCoder::QuantizeInter(int block, Planes::Block source, Planes::Block prediction,
                               const MacroblockWriter& writer, double lambda, CodedBlock& out) const {
    const bool trellis = trellis_ && block < kLumaBlocks;
    // A luma block goes on to the longer path for either reason alone: with the trellis but a
    // fixed choice, it is still quantised there, once, as 8x8.
    if (!trellis && (!variableTransform_ || block >= kLumaBlocks)) return QuantizeInter(source, prediction, out);
    QuantizeInterChoosing(block, source, prediction, writer, lambda, out);
}

// With the trellis or a choice of transforms.
void BlockCoder::QuantizeInterChoosing(int block, Planes::Block source, Planes::Block prediction,
                                       const MacroblockWriter& writer, double lambda, CodedBlock& out) const {
    const bool trellis = trellis_ && block < kLumaBlocks;
    const auto quantize = [&](TransformType type, CodedBlock& levels) {
        // With the trellis, what remains of this call is the transform type. The levels have
        // replaced the coefficients, so the transform is run again to give the trellis unquantised
        // input.
        QuantizeInter(source, prediction, levels, type);
        if (!trellis) return;
        if (type == TransformType::k8x8) {
            forward_.transform8x8(levels.levels.data(), source.samples, source.stride, prediction.samples,
                                  prediction.stride);
        } else {
            primitives::vc1::ForwardTransform(type, levels.levels.data(), source.samples, source.stride,
                                              prediction.samples, prediction.stride);
        }
        QuantizeByTrellis(levels, 0, writer, false, lambda);
    };
    if (!variableTransform_ || block >= kLumaBlocks) return quantize(TransformType::k8x8, out);
    const auto squaredError = primitives::BlockCost<uint8_t>().ssd[primitives::BlockShape(8, 8)];
    double best = 0;
    CodedBlock trial;
    for (const TransformType type :
         {TransformType::k8x8, TransformType::k8x4, TransformType::k4x8, TransformType::k4x4}) {
        quantize(type, trial);
        alignas(32) std::array<uint8_t, 64> coded;
        // `ReconstructInter` adds to its target, so each trial starts from a fresh copy of the
        // prediction.
        for (int y = 0; y < 8; ++y) std::copy_n(prediction.samples + y * prediction.stride, 8, &coded[8 * y]);
        ReconstructInter(trial, {coded.data(), 8});
        const double cost = static_cast<double>(squaredError(source.samples, source.stride, coded.data(), 8)) +
                            lambda * (trial.nonZero != 0 ? writer.InterBlockBits(block, trial) : 0);
        // The first trial is taken unconditionally, since `best` holds no cost yet; later ones
        // must be strictly cheaper. With `lambda` 10, an error of 300 at 20 bits costs 500 and
        // beats 260 at 25 bits, which costs 510.
        if (type == TransformType::k8x8 || cost < best) {
            best = cost;
            out = trial;
        }
        // Without levels every transform is the same.
        if (trial.nonZero == 0) break;
    }
}

void BlockCoder::ReconstructIntra(const CodedBlock& block, Planes::Block target) const {
    // Without AC levels the block is flat, as in `ReconstructInter`.
    if (block.nonZero == 0) {
        // `levels[0]` must still be the whole quantised DC, not its difference from a prediction.
        const auto dc = static_cast<int16_t>(block.levels[0] * quantizer_.DcStep());
        const auto value =
            static_cast<uint8_t>(std::clamp(primitives::vc1::FlatResidual<8, 8>(dc) + intraOffset_[0], 0, 255));
        for (int y = 0; y < 8; ++y) std::fill_n(target.samples + y * target.stride, 8, value);
        return;
    }
    alignas(32) std::array<int16_t, 64> coefficients = block.levels;
    alignas(32) std::array<int16_t, 64> samples;
    inverse_.dequantize(coefficients.data(), quantizer_.AcStep(), deadZone_);
    // Written after `dequantize`, which works with the AC step and dead zone, because the DC has a
    // step of its own.
    coefficients[0] = static_cast<int16_t>(block.levels[0] * quantizer_.DcStep());
    inverse_.transform8x8(samples.data(), 8, coefficients.data());
    inverse_.putRows(target.samples, target.stride, samples.data(), 8, 8, intraOffset_[0]);
}

void BlockCoder::ReconstructInter(const CodedBlock& block, Planes::Block target) const {
    // The target already holds the prediction, which without a residual is the result.
    if (block.nonZero == 0) return;
    // The residual of a lone DC level is flat (Annex A), and its own kernel gives the same samples more quickly.
    if (block.nonZero == 1 && block.transform == TransformType::k8x8) {
        const int level = block.levels[0];
        // The dead zone pushes the value away from zero: with a step of 6 and a dead zone of 2,
        // level -3 gives -20. Level 0 cannot occur here, as its bit is set.
        const auto dc = static_cast<int16_t>(level * quantizer_.AcStep() + (level < 0 ? -deadZone_ : deadZone_));
        return inverse_.addDc[static_cast<size_t>(TransformType::k8x8)](target.samples, target.stride, dc);
    }
    alignas(32) std::array<int16_t, 64> dequantized = block.levels;
    inverse_.dequantize(dequantized.data(), quantizer_.AcStep(), deadZone_);
    const auto add = inverse_.add[static_cast<size_t>(block.transform)];
    if (block.transform == TransformType::k8x8) {
        // Bits 32 to 63 stand for rows 4 to 7; when all are clear, the kernel for the top rows is
        // enough.
        const bool topRows = (block.nonZero >> 32) == 0;
        return (topRows ? inverse_.addTopRows8x8 : add)(target.samples, target.stride, dequantized.data());
    }
    // Each sub-block's coefficients go to the corner of a block of their own.
    const int width = block.transform == TransformType::k8x4 ? 8 : 4;
    const int height = block.transform == TransformType::k4x8 ? 8 : 4;
    for (const SubBlock& part : SubBlocksOf(block.transform)) {
        if ((block.quadrants & part.quadrants) == 0) continue;
        alignas(32) std::array<int16_t, 64> coefficients{};
        // For the 4x4 sub-block at x = 4, y = 4, row 1 is read from index 44 and written to index
        // 8.
        for (int row = 0; row < height; ++row)
            std::copy_n(&dequantized[(part.y + row) * 8 + part.x], width, &coefficients[row * 8]);
        add(target.samples + part.y * target.stride + part.x, target.stride, coefficients.data());
    }
}

// Two passes are needed because one flag decides AC prediction for the whole macroblock: the
// losses of all its intra blocks must be summed before any level is changed. The first pass also
// hands the predictor the levels while they are still whole.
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
        // Any direction other than `Top` is recorded as `Left`.
        coded.directions[block] = fromTop ? IntraDirection::Top : IntraDirection::Left;
        // The DC prediction comes off whatever was decided for AC.
        levels.levels[0] = static_cast<int16_t>(levels.levels[0] - predictions[block].dc);
        if (coded.acPrediction) SubtractAcPrediction(predictions[block], levels);
        // Tested after the subtraction, which may have changed `nonZero`. A DC difference alone
        // does not mark the block as coded. Bits are only added here, so those of intra blocks
        // must be clear beforehand.
        if (levels.nonZero != 0) site.current->codedBlocks |= BlockBit(block);
    }
}

}  // namespace qre::vc1
