/*
 * Reads one block of an MPEG-4 ALS channel and turns its residual back into samples.
 * `DecodeAlsBlockData` parses the block's parameters and entropy-coded residual. Long-term
 * synthesis then adds the pitch prediction to that residual in place, and has to run before
 * short-term synthesis, which makes samples from it with the PARCOR coefficients. The caller sets
 * the block's length and random access flag beforehand, since both parsing and synthesis depend on
 * them. Predictors are fixed-point integers, so rounding and order of operations are part of the
 * result.
 */
#include "core/aac/als/block.h"

#include <algorithm>
#include <bit>

#include "core/aac/als/entropy.h"
#include "core/aac/als/tables.h"
#include "core/aac/als/wrapping.h"

namespace qre::aac::als {
namespace {

constexpr int kMaxSubBlocks = 8;
constexpr int kMaxOrder = 1023;
constexpr int kRlsLmsOrder = 10;
// Fraction bits of a coefficient: 1.0 is 1 << 20, or 1048576.
constexpr int kParcorBits = 20;
constexpr int kParcorReach = 64;  // Quantised coefficients lie from -64 to 63.

// Splits `residual` and reads the code of each part. Returns their number, or 0 for invalid data.
int ReadSubBlocks(BitReader& bits, const ALSSpecificConfig& config, std::span<int32_t> residual,
                  std::array<SubBlock, kMaxSubBlocks>& subBlocks) {
    // Both options give 1, 2, 4 or 8 parts, one of them 1 or 4, and neither leaves a single part
    // without reading a bit.
    int count = 1;
    if (config.bgmcMode && config.subBlockPartition) {
        count = 1 << bits.Read(2);
    } else if (config.bgmcMode || config.subBlockPartition) {
        count = bits.ReadFlag() ? 4 : 1;
    }
    if (residual.size() % count != 0) return 0;

    // With BGMC the model is the fraction of the parameter.
    const int modelBits = config.bgmcMode ? 4 : 0;
    // With BGMC, a code of 90 means parameter 5 (90 >> 4) and model 10 (90 & 15).
    int64_t code = bits.Read((config.resolution > 16 ? 5 : 4) + modelBits);
    const size_t length = residual.size() / count;
    for (int i = 0; i < count; ++i) {
        // Later parts code the difference from the one before. The sum is kept in 64 bits and
        // checked after each step, so damaged data cannot overflow it.
        if (i > 0) code += DecodeAlsRice(bits, config.bgmcMode ? 2 : 0);
        if (code < 0 || code >> modelBits > kMaxRiceParameter) return 0;
        subBlocks[i] = {residual.subspan(i * length, length), static_cast<int>(code >> modelBits),
                        static_cast<int>(code & 15)};
    }
    return count;
}

int64_t ReadQuantisedParcor(BitReader& bits, int table, int index) {
    // The table number one past the last stands for plain 7-bit values: 0 to 127 become -64 to 63.
    if (table == std::ssize(kParcorCodes)) return static_cast<int>(bits.Read(7)) - kParcorReach;
    if (index < std::ssize(kParcorCodes[table])) {
        const ParcorCode code = kParcorCodes[table][index];
        return int64_t{DecodeAlsRice(bits, code.riceParameter)} + code.offset;
    }
    // Past the end of the table, odd indices below 127 are offset by 1 and even ones by 0; from
    // 127 on there is no offset and a smaller Rice parameter.
    return index < 127 ? int64_t{DecodeAlsRice(bits, 2)} + index % 2 : DecodeAlsRice(bits, 1);
}

// The first two coefficients are companded, since they lie close to 1.
int32_t DequantizeParcor(int quantised, int index) {
    // The added half step puts the value in the middle of its interval: -64 gives -1040384 and 63
    // gives 1040384, both short of 1.0.
    if (index >= 2) return quantised * (1 << 14) + (1 << 13);
    const int step = quantised + kParcorReach;
    // Steps are fine near -1 and grow from there: -64 gives -1048544, 0 gives -516064 and 63 gives
    // 1032224. The second coefficient is mirrored, as it tends towards +1.
    const int32_t value = 32 + 128 * step * (step + 1) - (1 << kParcorBits);
    return index == 0 ? value : -value;
}

bool ReadPredictor(BitReader& bits, const ALSSpecificConfig& config, Block& block) {
    int order = config.maxOrder;
    if (config.adaptOrder) {
        // Short blocks spend fewer bits on the order. With a maximum of 20, a block of 4096 has 21
        // choices and reads 5 bits; one of 32 has 3 choices and reads 2. Five bits reach 31, hence
        // the check that follows.
        const int choices = std::max(2, std::min(block.length / 8 - 1, config.maxOrder + 1));
        order = bits.Read(std::bit_width(static_cast<unsigned>(choices - 1)));
        if (order > config.maxOrder) return false;
    }
    for (int i = 0; i < order; ++i) {
        const int64_t quantised = ReadQuantisedParcor(bits, config.coefTable, i);
        // Checked in 64 bits, before the cast to `int` could cut off an invalid value and make it
        // look valid.
        if (quantised < -kParcorReach || quantised >= kParcorReach) return false;
        block.parcor.push_back(DequantizeParcor(static_cast<int>(quantised), i));
    }
    return true;
}

bool ReadLongTermPredictor(BitReader& bits, const ALSSpecificConfig& config, int order, Block& block) {
    constexpr int kGainStepBits = 3;
    // Gains are in units of 1/128, as the shift by 7 in `AlsLongTermSynthesis` shows: a decoded 4
    // becomes 32, a gain of 0.25.
    block.ltpGains[0] = DecodeAlsRice(bits, 1) << kGainStepBits;
    block.ltpGains[1] = DecodeAlsRice(bits, 2) << kGainStepBits;
    const uint32_t row = ReadUnary(bits);
    // Each row has four gains, so row 2 with a following 1 picks entry 9. The row is unbounded in
    // the stream and must be checked before it is used.
    if (row >= kLtpCentreGains.size() / 4) return false;
    block.ltpGains[2] = kLtpCentreGains[4 * row + bits.Read(2)];
    block.ltpGains[3] = DecodeAlsRice(bits, 2) << kGainStepBits;
    block.ltpGains[4] = DecodeAlsRice(bits, 1) << kGainStepBits;

    const int lagBits = config.samplingFrequency < 96000 ? 8 : config.samplingFrequency < 192000 ? 9 : 10;
    // The minimum of 4 keeps the newest of the five taps at least two samples behind the current
    // one. It also makes the lag non-zero, and a lag of 0 marks a block without long-term
    // prediction.
    block.ltpLag = bits.Read(lagBits) + std::max(4, order + 1);
    return true;
}

// The first samples of a random access block are poorly predicted, and have wider codes.
bool ReadStartResiduals(BitReader& bits, const ALSSpecificConfig& config, int order, const Block& block,
                        SubBlock& first) {
    // With a resolution of 16 and a first parameter of 5, the three samples use 12, 8 and 6.
    const std::array parameters = {config.resolution - 4, std::min(first.parameter + 3, 31),
                                   std::min(first.parameter + 1, 31)};
    // A predictor of order 1 has one such sample, and order 0 has none.
    const size_t count = std::min<size_t>(parameters.size(), std::min(order, block.length));
    if (count > first.residual.size()) return false;
    for (size_t i = 0; i < count; ++i) first.residual[i] = DecodeAlsRice(bits, parameters[i]);
    // Shortens the caller's first part, so that the regular decoding continues behind these
    // samples and does not overwrite them.
    first.residual = first.residual.subspan(count);
    return true;
}

bool ReadNormalBlock(BitReader& bits, const ALSSpecificConfig& config, Block& block, std::span<int32_t> residual) {
    block.isDifference = bits.ReadFlag();
    std::array<SubBlock, kMaxSubBlocks> storage;
    // A count of 0 for invalid data becomes an empty span, which the next line refuses.
    const auto subBlocks = std::span(storage).first(ReadSubBlocks(bits, config, residual, storage));
    if (subBlocks.empty()) return false;
    // The shift is 1 to 16 when present; 0, set by the caller, means none.
    if (bits.ReadFlag()) block.shift = bits.Read(4) + 1;

    if (!config.rlsLms && !ReadPredictor(bits, config, block)) return false;
    // No coefficients are read with RLS-LMS, so its fixed order stands in for the lag minimum and
    // the start residuals.
    const int order = config.rlsLms ? kRlsLmsOrder : static_cast<int>(block.parcor.size());
    if (config.longTermPrediction && bits.ReadFlag() && !ReadLongTermPredictor(bits, config, order, block))
        return false;
    if (block.randomAccess && !ReadStartResiduals(bits, config, order, block, subBlocks[0])) return false;

    if (config.bgmcMode) {
        DecodeAlsBgmcBlock(bits, block.length, subBlocks);
        return true;
    }
    for (const SubBlock& subBlock : subBlocks) {
        for (int32_t& value : subBlock.residual) value = DecodeAlsRice(bits, subBlock.parameter);
    }
    return true;
}

void ReadConstantBlock(BitReader& bits, const ALSSpecificConfig& config, Block& block, std::span<int32_t> residual) {
    const bool hasValue = bits.ReadFlag();
    block.isDifference = bits.ReadFlag();
    bits.Skip(5);  // reserved
    // The value comes after the reserved bits, and is read once for the whole block.
    std::ranges::fill(residual, hasValue ? bits.ReadSigned(config.floating ? 24 : config.resolution) : 0);
}

// The direct form of a predictor, the coefficient of the oldest sample first.
class DirectForm {
public:
    void RaiseOrder(int32_t parcor) {
        // Each new coefficient needs the old value of its mirror image, so pairs are updated from
        // both ends inwards with the low one saved. With an odd order the middle one is its own
        // mirror and must change just once.
        for (int32_t *low = First(), *high = &coefficients_.back(); low <= high; ++low, --high) {
            const int32_t lowBefore = *low;
            *low = Add(*low, RoundedShift(Multiply(parcor, *high), kParcorBits));
            if (low != high) *high = Add(*high, RoundedShift(Multiply(parcor, lowBefore), kParcorBits));
        }
        ++order_;
        *First() = parcor;
    }

    int32_t Synthesize(int32_t residual, const int32_t* sample) {
        // Reads the `order_` samples in front of `sample`, which must therefore exist and be
        // final.
        return Subtract(residual, RoundedShift(DotProduct(First(), sample - order_, order_), kParcorBits));
    }

private:
    int32_t* First() { return coefficients_.data() + kMaxOrder - order_; }

    // Filled from the back: the newest coefficient goes in front of the others. The entries before
    // `First()` are uninitialised and never read.
    std::array<int32_t, kMaxOrder> coefficients_;
    int order_ = 0;
};

}  // namespace

bool DecodeAlsBlockData(BitReader& bits, const ALSSpecificConfig& config, Block& block, std::span<int32_t> residual) {
    // A block object may be reused, so these are reset; a constant block then has no shift, lag or
    // coefficients left over.
    block.shift = 0;
    block.ltpLag = 0;
    block.parcor.clear();
    block.isConstant = !bits.ReadFlag();
    if (block.isConstant) {
        ReadConstantBlock(bits, config, block, residual);
    } else if (!ReadNormalBlock(bits, config, block, residual)) {
        return false;
    }
    // These parameters follow constant blocks too; skipping them there would lose the place in the
    // stream.
    if (config.rlsLms) ReadRlsLmsParameters(bits, block.rlsLms);
    // Overrun is tested once for the whole block, so its contents count only if this returns true.
    return !bits.Overrun();
}

void AlsLongTermSynthesis(const Block& block, std::span<int32_t> residual) {
    if (block.ltpLag == 0) return;
    const int taps = static_cast<int>(block.ltpGains.size());
    // Runs forwards in place, since later samples are predicted from residuals already corrected
    // here. The first n reaches back to -4, so four taps are missing and the last one alone meets
    // `residual[0]`.
    for (int n = block.ltpLag - taps / 2; n < block.length; ++n) {
        const int first = n - block.ltpLag - taps / 2;
        const int missing = std::max(0, -first);
        const int64_t sum = DotProduct(&block.ltpGains[missing], &residual[first + missing], taps - missing);
        residual[n] = Add(residual[n], RoundedShift(sum, 7));
    }
}

void AlsShortTermSynthesis(const Block& block, std::span<const int32_t> residual, int32_t* samples) {
    DirectForm predictor;
    int n = 0;
    for (const int32_t parcor : block.parcor) {
        // With nothing before it, a random access block raises the order sample by sample.
        if (block.randomAccess && n < block.length) {
            // Sample 0 is its residual, sample 1 uses one coefficient, and so on. Other blocks
            // skip this, raise the full order first and read the previous block's samples in front
            // of `samples`.
            samples[n] = predictor.Synthesize(residual[n], samples + n);
            ++n;
        }
        predictor.RaiseOrder(parcor);
    }
    for (; n < block.length; ++n) samples[n] = predictor.Synthesize(residual[n], samples + n);
}

}  // namespace qre::aac::als
