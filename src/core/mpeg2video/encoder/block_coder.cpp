/*
 * Turns the blocks of a macroblock into coefficient codes and, if the job asks for it, rebuilds
 * the samples that a decoder will have. Intra blocks go through transform, quantiser, bit writer
 * and inverse in one pass. A residual takes two calls: QuantiseResidual leaves its levels in
 * blocks_ and returns the pattern, and CodeResidual then writes those same levels, so nothing may
 * use blocks_ in between. Levels are stored in raster order with a mask of the nonzero ones, and
 * are written before dequantisation replaces them in place.
 */
#include "core/mpeg2video/encoder/block_coder.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "core/mpeg2video/inverse_quantiser.h"

namespace qre::mpeg2 {
namespace {

constexpr int kMaxTableRun = 31;
constexpr int kMaxTableLevel = 40;
// The largest magnitude of a coefficient (ISO/IEC 13818-2, 7.4.3: the inverse transform's input is held to
// -2048..2047).
constexpr int kLargestCoefficient = 2048;

// By intra_vlc_format, run and level.
constexpr auto kRunLevelCodes = [] {
    // Pairs without a code keep length 0, which sends WriteLevels to the escape.
    std::array<std::array<std::array<CodeWord, kMaxTableLevel + 1>, kMaxTableRun + 1>, 2> codes{};
    for (const int table : {0, 1}) {
        for (const CoefficientCode& code : kCoefficientCodes[table])
            codes[table][code.run][code.level] = {code.bits, code.length};
    }
    return codes;
}();

// Table B-16; ISO/IEC 11172-2, Table B.5f.
void WriteEscape(BitWriter& bits, int run, int level, bool mpeg1) {
    WriteCode(bits, kCoefficientEscapeCode);
    bits.Write(run, 6);
    // MPEG-1 levels beyond 127 take two bytes: -200 is 0x80 and then its low eight bits, 56, which
    // read back as -256 + 56.
    if (mpeg1 && std::abs(level) > 127) bits.Write(level < 0 ? 0x80 : 0, 8);
    bits.Write(level, mpeg1 ? 8 : 12);
}

}  // namespace

BlockCoder::BlockCoder(const PictureJob& job)
    : job_(job),
      scan_(job.coding.alternateScan ? kAlternateScan : kZigzagScan),
      blockCount_(job.setup.geometry.BlockCount()),
      maxLevel_(job.setup.mpeg1 ? 255 : 2047) {
    const MPEG2EncoderParams& params = job.setup.params;
    const int scale = job.quantiser.scale;
    intraScale_ = 16.0f / static_cast<float>(scale);
    // The flat matrix divides by a reciprocal of 16 bits.
    const int flatReciprocal = (65536 + scale / 2) / scale;
    nonIntraScale_ = params.loadNonIntraMatrix ? intraScale_ : static_cast<float>(flatReciprocal) / 4096;
    for (int i = 0; i < 64; ++i) {
        intraReciprocals_[i] = 1.0f / static_cast<float>(params.intraMatrix[i]);
        nonIntraReciprocals_[i] = 1.0f / static_cast<float>(params.nonIntraMatrix[i]);
        // Maps a raster index to the bit of its scan position, so that WriteLevels can reorder a
        // mask without searching.
        scanBits_[scan_[i]] = uint64_t{1} << i;
    }
    // 7.4.2.1 and 7.4.2.2: a level is about 16 F / (W quantiser_scale). MPEG-1's levels end at 255, which a large
    // difference or a sharp edge passes below quantiser_scale 9 of the default matrices; MPEG-2's end at 2047.
    const int leastWeight = std::ranges::min(params.nonIntraMatrix);
    // True if the largest coefficient could reach maxLevel_ at this scale. In MPEG-1 with a least
    // weight of 16, scale 8 gives 255 * 16 * 8 = 32640, below 16 * 2048 = 32768, so levels must be
    // checked; scale 9 gives 36720, and the check is skipped.
    residualMayBeCut_ = 16 * kLargestCoefficient >= maxLevel_ * leastWeight * scale;
    // Leaves out the first weight, since the intra DC is not quantised by the matrix.
    const int leastAcWeight = *std::ranges::min_element(params.intraMatrix.begin() + 1, params.intraMatrix.end());
    intraMayBeCut_ = 16 * kLargestCoefficient >= maxLevel_ * leastAcWeight * scale;
}

int64_t BlockCoder::CodeIntra(BitWriter& bits, const Planes& source, const Planes& target, bool fieldDct) {
    const int dcShift = 3 - job_.quantiser.dcPrecision;
    // Taken off for each block, so the result counts the bits of AC levels without DC or end of
    // block.
    const int endOfBlockBits = kEndOfBlockCodes[job_.coding.intraVlcFormat ? 1 : 0].length;
    int64_t acBits = 0;
    Block& block = blocks_[0];
    for (int index = 0; index < blockCount_; ++index) {
        const BlockView samples = source.Block(index, fieldDct);
        dct_.forwardSamples(samples.samples, samples.stride, block.levels.data());
        // Rounds the DC to its precision: at 8 bits, 1029 gives (1029 + 4) >> 3 = 129. Zeroing the
        // coefficient keeps it out of the quantiser and the mask.
        const int dc = (std::exchange(block.levels[0], 0) + (1 << dcShift >> 1)) >> dcShift;
        if (job_.coarsest) {
            block.levels.fill(0);
            block.nonZero = 0;
        } else {
            block.nonZero = kernels_.quantise(block.levels.data(), intraScale_, intraReciprocals_.data(), maxLevel_);
            // Stays set once a level has reached the limit, whereas residualCut_ starts anew with
            // each residual.
            intraCut_ = intraCut_ || (intraMayBeCut_ && ReachesLargestLevel(block));
        }
        WriteDc(bits, ComponentOf(index), dc);
        const uint64_t levelsStart = bits.Position();
        WriteLevels(bits, block, true);
        acBits += static_cast<int64_t>(bits.Position() - levelsStart) - endOfBlockBits;
        if (!job_.reconstruct) continue;

        // The DC returns after the levels are written and before dequantisation, because mismatch
        // control counts it in the sum.
        block.levels[0] = static_cast<int16_t>(dc << dcShift);
        DequantiseBlock(block, true);
        const BlockView reconstruction = target.Block(index, fieldDct);
        dct_.inversePut(block.levels.data(), reconstruction.samples, reconstruction.stride);
    }
    return acBits;
}

uint32_t BlockCoder::QuantiseResidual(const Planes& source, const Planes& prediction, bool fieldDct) {
    const LumaMoments moments = MeasureLuma(kernels_, source, prediction, fieldDct);
    uint32_t pattern = 0;
    residualCut_ = false;
    for (int index = 0; index < blockCount_; ++index) {
        Block& block = blocks_[index];
        // An empty mask is enough to drop a block; levels left from an earlier macroblock are not
        // looked at.
        block.nonZero = 0;
        // Luma blocks whose moments are negligible skip the transform. Chroma has no such test
        // here and is transformed each time.
        if (index >= 4 || !job_.IsNegligible(moments[index], job_.quantiser.scale - 1)) {
            const BlockView a = source.Block(index, fieldDct);
            const BlockView b = prediction.Block(index, fieldDct);
            dct_.forwardDifference(a.samples, a.stride, b.samples, b.stride, block.levels.data());
            block.nonZero =
                kernels_.quantise(block.levels.data(), nonIntraScale_, nonIntraReciprocals_.data(), maxLevel_);
            residualCut_ = residualCut_ || (residualMayBeCut_ && ReachesLargestLevel(block));
        }
        // The first block ends up in the highest bit: in 4:2:0, levels in blocks 0 and 3 alone
        // give 100100, or 36.
        pattern = 2 * pattern + (block.nonZero != 0);
    }
    return pattern;
}

void BlockCoder::CodeResidual(BitWriter& bits, uint32_t pattern, const Planes& target, bool fieldDct) {
    // The top six bits have a variable-length code; the bits of further chroma blocks follow as
    // they are.
    WriteCode(bits, kCodedBlockPatternCodes[pattern >> (blockCount_ - 6)]);
    bits.Write(pattern, blockCount_ - 6);
    for (int index = 0; index < blockCount_; ++index) {
        Block& block = blocks_[index];
        if (block.nonZero == 0) continue;
        WriteLevels(bits, block, false);
        if (!job_.reconstruct) continue;

        DequantiseBlock(block, false);
        const BlockView reconstruction = target.Block(index, fieldDct);
        // Adds to what `target` holds, so the prediction must already be there.
        dct_.inverseAdd(block.levels.data(), reconstruction.samples, reconstruction.stride);
    }
}

bool BlockCoder::ReachesLargestLevel(const Block& block) const {
    // Clearing the lowest set bit on each turn visits just the nonzero levels.
    for (uint64_t left = block.nonZero; left != 0; left &= left - 1) {
        if (std::abs(block.levels[std::countr_zero(left)]) >= maxLevel_) return true;
    }
    return false;
}

// 7.2.1.
void BlockCoder::WriteDc(BitWriter& bits, int component, int dc) {
    // The exchange makes this DC the prediction for the next block of the component and returns
    // the old one.
    const int difference = dc - std::exchange(dcPredictors_[component], dc);
    const auto size = static_cast<int>(std::bit_width(static_cast<unsigned>(std::abs(difference))));
    WriteCode(bits, kDcSizeCodes[component != 0][size]);
    // A negative difference is sent less 1 in its low bits: -5 has size 3, and -6 ends in 010.
    bits.Write(difference < 0 ? difference - 1 : difference, size);
}

// 7.2.2.
void BlockCoder::WriteLevels(BitWriter& bits, const Block& block, bool intra) const {
    uint64_t positions = 0;
    for (uint64_t left = block.nonZero; left != 0; left &= left - 1) positions |= scanBits_[std::countr_zero(left)];

    BitWriter out = bits;
    int next = intra ? 1 : 0;
    // The short form 10 or 11 is open to a first coefficient of a non-intra block only, as 10
    // means end of block elsewhere. Its bit is then removed and the runs count from position 1.
    if (!intra && std::abs(block.levels[0]) == 1) {  // Table B-14, note 3.
        out.Write(block.levels[0] < 0 ? 3 : 2, 2);
        positions ^= 1;
        next = 1;
    }
    const int table = intra && job_.coding.intraVlcFormat ? 1 : 0;
    for (; positions != 0; positions &= positions - 1) {
        const int position = std::countr_zero(positions);
        // `next` is the position after the last coefficient written: after one at 0, a coefficient
        // at 3 has a run of 3 - 1 = 2.
        const int run = position - std::exchange(next, position + 1);
        const int level = block.levels[scan_[position]];
        const int magnitude = std::abs(level);
        // Checked before the lookup, because a longer run or larger level would index outside the
        // table.
        const bool listed = run <= kMaxTableRun && magnitude <= kMaxTableLevel;
        const CodeWord code = listed ? kRunLevelCodes[table][run][magnitude] : CodeWord{};
        if (code.length != 0) [[likely]] {
            // The sign goes out as the last bit of the code, hence the doubling and the extra bit
            // of length.
            out.Write(2 * code.bits + (level < 0), code.length + 1);
        } else {
            WriteEscape(out, run, level, job_.setup.mpeg1);
        }
    }
    WriteCode(out, kEndOfBlockCodes[table]);
    bits = out;
}

void BlockCoder::DequantiseBlock(Block& block, bool intra) const {
    const bool mpeg1 = job_.setup.mpeg1;
    const QuantMatrix& weights = intra ? job_.setup.params.intraMatrix : job_.setup.params.nonIntraMatrix;
    // In an intra block the mask does not include the DC, so the sum starts with it; in a
    // non-intra block the loop covers the first coefficient too.
    int sum = intra ? block.levels[0] : 0;
    for (uint64_t left = block.nonZero; left != 0; left &= left - 1) {
        const int index = std::countr_zero(left);
        const int level = block.levels[index];
        // The decoder's own arithmetic, so that the reconstruction used for later prediction does
        // not drift from the decoded picture.
        const int value = Dequantise(std::abs(level), level < 0, weights[index] * job_.quantiser.scale, intra, mpeg1);
        block.levels[index] = static_cast<int16_t>(value);
        sum += value;
    }
    if (!mpeg1) ControlMismatch(block.levels.data(), sum);
}

}  // namespace qre::mpeg2
