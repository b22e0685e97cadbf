/*
 * Turns a macroblock's samples into quantised levels and writes those levels to the stream. The
 * two coding methods leave their result in `levels_`, `pattern_` and the DCT type, and the Write
 * methods read it from there, so a macroblock has to be written before the next one is coded. The
 * levels to be written are kept apart from those that are decoded again into `target`, because
 * intra prediction changes only the former.
 */
#include "core/mpeg4/encoder/texture_coder.h"

namespace qre::mpeg4 {
namespace {

constexpr int kFieldDctBias = 999;
constexpr int kLumaBlocks = 4;
constexpr int16_t kLargestShortHeaderLevel = 127;
constexpr int16_t kLargestLevel = 2047;

// Whether lines of one field are more alike than neighbouring lines. `sample` gives the luma at a column and a row.
template <class Sampler>
bool PrefersFieldDct(Sampler sample) {
    // Both sums run over the same 14 x 16 positions, so they compare directly, and row y + 2 stays
    // within the 16 lines.
    int frame = 0;
    int field = 0;
    for (int y = 0; y < 14; ++y) {
        for (int x = 0; x < 16; ++x) {
            frame += std::abs(sample(x, y) - sample(x, y + 1));
            field += std::abs(sample(x, y) - sample(x, y + 2));
        }
    }
    // Near ties go to the frame DCT: with a frame sum of 5000, the field sum must be 4000 or less.
    return field + kFieldDctBias < frame;
}

// Divides by twice the quantiser, beyond a dead zone. In 16 bits and without branches, so that it vectorises.
void QuantizeUniform(int quant, int16_t deadZone, int16_t largest, Block& block) {
    // Multiplying by this and dropping 16 bits divides by 2 * quant. The 1 added makes up for the
    // truncation: for quant 5 it is 6554, and an excess of 10 gives 65540 >> 16 = 1, where 6553
    // would give 0.
    const auto reciprocal = static_cast<uint16_t>(32768 / quant + 1);
    for (int16_t& value : block) {
        const int16_t magnitude = std::max(value, static_cast<int16_t>(-value));
        // Raising the magnitude to the dead zone first keeps the difference from going below zero.
        // With quant 10 and a dead zone of 5, a value of 24 gives level 0 and 25 gives level 1.
        const auto excess = static_cast<uint16_t>(std::max(magnitude, deadZone) - deadZone);
        const int16_t level = std::min(static_cast<int16_t>(uint32_t{excess} * reciprocal >> 16), largest);
        value = value < 0 ? static_cast<int16_t>(-level) : level;
    }
}

void QuantizeWeighted(const QuantMatrix& matrix, int quant, int bias, Block& block) {
    for (size_t i = 0; i < block.size(); ++i) {
        // The weighting is divided out before the bias is added. An intra coefficient of 100 with
        // weight 16 and quant 8 has bias 6, and (100 + 6) / 16 gives level 6.
        const int level = std::min<int>((16 * std::abs(block[i]) / matrix[i] + bias) / (2 * quant), kLargestLevel);
        block[i] = static_cast<int16_t>(block[i] < 0 ? -level : level);
    }
}

bool HasLevels(const Block& block) {
    int16_t any = 0;
    for (const int16_t level : block) any = static_cast<int16_t>(any | level);
    return any != 0;
}

}  // namespace

// `layer` is kept by reference and must outlive the coder. `defaultScan_` is chosen from
// `alternateScan_`, which therefore has to be declared before it.
TextureCoder::TextureCoder(const VideoObjectLayer& layer, const VopHeader& vop, bool shortHeader)
    : layer_(layer),
      shortHeader_(shortHeader),
      alternateScan_(vop.alternateVerticalScan),
      defaultScan_(alternateScan_ ? h263::kAlternateVerticalScan : kZigzagScan),
      intraCode_(shortHeader ? CoefficientCode::ShortHeader() : CoefficientCode::Intra(layer.reversibleVlc)),
      interCode_(shortHeader ? CoefficientCode::ShortHeader()
                             : CoefficientCode::Inter(layer.reversibleVlc && vop.type != VopType::B)),
      predictor_(MacroblocksFor(std::max(layer.width, layer.sprite.width))) {}

// Macroblocks on the picture's border keep the frame DCT, so a layer less than three macroblocks
// wide or high has no field DCT at all.
bool TextureCoder::MayUseFieldDct(const Position& at) const {
    return layer_.interlaced && at.column > 0 && at.row > 0 && at.column + 1 < MacroblocksFor(layer_.width) &&
           at.row + 1 < MacroblocksFor(layer_.height);
}

// True if any level is left.
bool TextureCoder::Quantize(bool intra, int quant, Block& block) const {
    // Intra levels are rounded by a bias of about 3/4 of the quantiser with matrices, and have no
    // dead zone without them. Inter levels lose the bias in the first case and get a dead zone of
    // half the quantiser in the second.
    if (layer_.mpegQuantiser) {
        QuantizeWeighted(intra ? layer_.intraMatrix : layer_.nonIntraMatrix, quant, intra ? (3 * quant + 2) / 4 : 0,
                         block);
    } else {
        QuantizeUniform(quant, static_cast<int16_t>(intra ? 0 : quant / 2),
                        shortHeader_ ? kLargestShortHeaderLevel : kLargestLevel, block);
    }
    return HasLevels(block);
}

void TextureCoder::CodeIntraMacroblock(const Position& at, int quant, const MacroblockSamples& source,
                                       const MacroblockSamples& target) {
    residual_.fieldDct =
        MayUseFieldDct(at) && PrefersFieldDct([&](int x, int y) { return *source.planes[0].At(x, y).origin; });
    // Has to come before the blocks are predicted. They go in order, each stored before the next
    // is predicted, as a luma block may be predicted from an earlier one of its own macroblock.
    predictor_.StartMacroblock(at, quant);
    std::array<IntraPredictor::Prediction, kBlockCount> predictions;
    pattern_ = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        Block& levels = residual_.blocks[block];
        const Samples samples = source.Block(block, FieldDct());
        dct_.forwardSamples(samples.origin, samples.stride, levels.data());
        const int scaler = shortHeader_ ? 8 : DcScaler(quant, block);
        // Rounds to the nearest level and keeps level * scaler within 2047: with a scaler of 8, a
        // DC of 1000 gives 125 and the limit is 255.
        const int dcLevel = std::min((levels[0] + scaler / 2) / scaler, kLargestLevel / scaler);
        // With the DC cleared, `hasAc` and the pattern bit speak of the AC levels alone.
        levels[0] = 0;
        const bool hasAc = Quantize(true, quant, levels);
        if (hasAc) pattern_ |= PatternBit(block);
        levels_[block] = levels;
        levels[0] = static_cast<int16_t>(shortHeader_ ? std::clamp(dcLevel, 1, 254) : dcLevel);

        if (!shortHeader_) predictions[block] = predictor_.Predict(block);
        // The stream gets the DC's difference from its prediction, while `levels` keeps the full
        // DC for the reconstruction.
        levels_[block][0] = static_cast<int16_t>(levels[0] - predictions[block].dcLevel);
        const int dc = shortHeader_ ? scaler * levels[0] : predictor_.Store(block, levels);
        ReconstructIntra(layer_, quant, dc, hasAc, levels, target.Block(block, FieldDct()));
    }
    scans_.fill(&defaultScan_);
    acPrediction_ = false;
    // Without AC levels a prediction could only add to the magnitudes, so there is nothing to try.
    if (pattern_ != 0 && !shortHeader_) PredictAc(predictions, quant);
}

// Takes the predictions off the first rows or columns, if that makes the levels smaller on the whole.
void TextureCoder::PredictAc(const std::array<IntraPredictor::Prediction, kBlockCount>& predictions, int quant) {
    // The first pass changes no member, so that giving up halfway leaves the macroblock as it was,
    // without AC prediction.
    std::array<IntraPredictor::Edge, kBlockCount> differences;
    int gain = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        differences[block] = predictions[block].AcLevels(quant);
        for (size_t i = 0; i < 7; ++i) {
            const int level = levels_[block][(i + 1) * predictions[block].Step()];
            const int difference = level - differences[block][i];
            // One difference beyond the largest level rules the prediction out for the whole
            // macroblock, as a single flag covers all its blocks.
            if (std::abs(difference) > kLargestLevel) return;
            differences[block][i] = static_cast<int16_t>(difference);
            gain += std::abs(level) - std::abs(difference);
        }
    }
    if (gain <= 0) return;

    acPrediction_ = true;
    // Taking off a prediction can empty a block or fill an empty one, so the pattern is made anew.
    pattern_ = 0;
    for (int block = 0; block < kBlockCount; ++block) {
        Block& levels = levels_[block];
        for (size_t i = 0; i < 7; ++i) levels[(i + 1) * predictions[block].Step()] = differences[block][i];
        if (std::any_of(levels.begin() + 1, levels.end(), [](int level) { return level != 0; }))
            pattern_ |= PatternBit(block);
        if (!alternateScan_) scans_[block] = &predictions[block].AcScan();
    }
}

void TextureCoder::CodeInterTexture(const Position& at, int quant, const MacroblockSamples& source,
                                    const MacroblockSamples& target, bool codesLuma) {
    // The field DCT is judged by the prediction error here, as that is what gets transformed.
    residual_.fieldDct = MayUseFieldDct(at) && PrefersFieldDct([&](int x, int y) {
                             return *source.planes[0].At(x, y).origin - *target.planes[0].At(x, y).origin;
                         });
    // A block whose SAD is below this stays as predicted, without a transform. At quant 10 without
    // matrices the limit is 160, a mean error of 2.5 a sample.
    const int threshold = (layer_.mpegQuantiser ? 12 : 16) * quant;
    pattern_ = 0;
    dcClipped_ = false;
    for (int block = codesLuma ? 0 : kLumaBlocks; block < kBlockCount; ++block) {
        const Samples samples = source.Block(block, FieldDct());
        const Samples prediction = target.Block(block, FieldDct());
        // A block left out here keeps old values in `levels_`; its clear pattern bit is what keeps
        // them out of the stream.
        if (sad_(samples.origin, samples.stride, prediction.origin, prediction.stride) < threshold) continue;

        Block& levels = levels_[block];
        dct_.forwardDifference(samples.origin, samples.stride, prediction.origin, prediction.stride, levels.data());
        // True when the DC level would be 128 or more before limiting: at quant 4, from a
        // magnitude of 2 + 1024 = 1026 on.
        if (shortHeader_ && std::abs(levels[0]) - quant / 2 >= (kLargestShortHeaderLevel + 1) * 2 * quant)
            dcClipped_ = true;
        if (!Quantize(false, quant, levels)) continue;
        pattern_ |= PatternBit(block);
        residual_.blocks[block] = levels;
        DequantizeInter(layer_, quant, residual_.blocks[block]);
    }
    residual_.pattern = pattern_;
    residual_.AddTo(target);
}

void TextureCoder::WriteIntraDc(BitWriter& bits, int block) const {
    const int level = levels_[block][0];
    // In the short header's eight bits, 128 is not an allowed code, and 255 stands for it.
    if (shortHeader_) return bits.Write(level == 128 ? 255 : level, 8);
    const auto size = static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(level))));
    const CodeWord word = (block < 4 ? kLumaDcSizeCodes : kChromaDcSizeCodes)[size];
    bits.Write(word.bits, word.length);
    // A negative level is written as the complement of its magnitude: -5 has size 3, and the low
    // three bits of -6 are 010, the inverse of 101.
    bits.Write(level < 0 ? level - 1 : level, size);
    if (size > 8) bits.WriteFlag(true);
}

void TextureCoder::WriteIntraDcs(BitWriter& bits) const {
    for (int block = 0; block < kBlockCount; ++block) WriteIntraDc(bits, block);
}

void TextureCoder::WriteIntraBlocks(BitWriter& bits) const {
    for (int block = 0; block < kBlockCount; ++block) {
        // With data partitioning the DCs have gone out already, through `WriteIntraDcs`.
        if (!layer_.dataPartitioned) WriteIntraDc(bits, block);
        if ((pattern_ & PatternBit(block)) != 0) intraCode_.Write(bits, *scans_[block], 1, levels_[block]);
    }
}

void TextureCoder::WriteInterBlocks(BitWriter& bits) const {
    for (int block = 0; block < kBlockCount; ++block) {
        if ((pattern_ & PatternBit(block)) != 0) interCode_.Write(bits, defaultScan_, 0, levels_[block]);
    }
}

}  // namespace qre::mpeg4
