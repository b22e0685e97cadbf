/*
 * Decodes residuals from Rice codes or from block Gilbert-Moore codes. The latter takes two passes
 * over a block: an arithmetic decoder first leaves a symbol in the place of each residual, then
 * the low bits and escapes that follow the arithmetic code turn the symbols into values. The
 * decoder reads ahead on its own copy of the bit reader, so the caller's reader must be moved to
 * the code's true end between the passes.
 */
#include "core/aac/als/entropy.h"

#include <algorithm>
#include <bit>
#include <ranges>

#include "core/aac/als/tables.h"
#include "core/aac/als/wrapping.h"

namespace qre::aac::als {
namespace {

constexpr int kMaxDelta = 5;

class ArithmeticDecoder {
public:
    explicit ArithmeticDecoder(const BitReader& bits) : bits_(bits), value_(bits_.Read(kValueBits)) {}

    // Every 2^delta-th entry of `frequencies` begins a symbol.
    int Decode(std::span<const uint16_t> frequencies, int delta) {
        const uint64_t range = high_ - low_ + 1;
        // Maps the code value onto the frequency scale. The table falls from entry to entry, so
        // the symbol is the first whose lower bound is not above the target.
        const uint64_t target = (((value_ - low_ + 1) << kFrequencyBits) - 1) / range;
        const auto symbols = std::views::iota(0, static_cast<int>(frequencies.size() - 1) >> delta);
        const int symbol =
            *std::ranges::partition_point(symbols, [&](int s) { return frequencies[(s + 1) << delta] > target; });
        // `high_` must be computed first, since it still needs the old `low_`.
        high_ = low_ + (range * frequencies[symbol << delta] >> kFrequencyBits) - 1;
        low_ += range * frequencies[(symbol + 1) << delta] >> kFrequencyBits;
        Renormalize();
        return symbol;
    }

    // The code ends with two bits; the rest of the value has been read ahead.
    uint64_t EndPosition() const { return bits_.Position() - (kValueBits - 2); }

private:
    static constexpr int kValueBits = 18;
    static constexpr int kFrequencyBits = 14;
    static constexpr uint64_t kQuarter = 1 << (kValueBits - 2);

    void Renormalize() {
        // Doubles the interval while it fits in the lower, upper or middle half. Afterwards it
        // spans more than 2^16 values, so even a frequency of 1 out of 2^14 keeps at least four.
        while (high_ < 2 * kQuarter || low_ >= 2 * kQuarter || (low_ >= kQuarter && high_ < 3 * kQuarter)) {
            const uint64_t base = high_ < 2 * kQuarter ? 0 : low_ >= 2 * kQuarter ? 2 * kQuarter : kQuarter;
            low_ = 2 * (low_ - base);
            high_ = 2 * (high_ - base) + 1;
            value_ = 2 * (value_ - base) + bits_.Read(1);
        }
    }

    BitReader bits_;
    uint64_t value_;
    uint64_t low_ = 0;
    uint64_t high_ = 4 * kQuarter - 1;
};

// Turns each symbol into a residual, with its `lowBits` lower bits or from its escape.
void CompleteResiduals(BitReader& bits, const SubBlock& subBlock, int lowBits, int delta) {
    const BgmcModel& model = kBgmcModels[subBlock.model];
    const int escape = model.escapeSymbols[delta];
    const int64_t reach = static_cast<int64_t>(model.frequencies.size() - 1) >> (delta + 1);
    for (int32_t& value : subBlock.residual) {
        if (value == escape) {
            const int32_t excess = DecodeAlsRice(bits, subBlock.parameter);
            // Escaped values continue where the plain ones end. With a reach of 10 and 2 low bits,
            // plain values run from -36 to 39, an excess of 0 gives 40 and one of -1 gives -37.
            value = Add(excess, (excess < 0 ? 1 - reach : reach) << lowBits);
            continue;
        }
        // Without the escape, the symbols 0, 1, 2, 3 stand for the upper parts 0, -1, 1, -2.
        const int rank = value > escape ? value - 1 : value;
        const int64_t upper = rank % 2 != 0 ? -(rank + 1) / 2 : rank / 2;
        value = static_cast<int32_t>(upper << lowBits | bits.Read(lowBits));
    }
}

}  // namespace

uint32_t ReadUnary(BitReader& bits) {
    uint32_t count = 0;
    for (; bits.Peek(32) == UINT32_MAX; count += 32) bits.Consume(32);
    const int ones = std::countl_one(bits.Peek(32));
    bits.Consume(ones + 1);
    return count + ones;
}

int32_t DecodeAlsRice(BitReader& bits, int parameter) {
    const uint32_t prefix = ReadUnary(bits);
    // Without low bits the sign sits in the prefix's parity: 0, 1, 2, 3 give 0, -1, 1, -2.
    if (parameter == 0) return static_cast<int32_t>(prefix % 2 == 0 ? prefix / 2 : ~(prefix / 2));
    const bool positive = bits.ReadFlag();
    // With parameter 3, a prefix of 2, a cleared flag and the low bits 01 give the magnitude 9 and
    // the value -10.
    const uint32_t magnitude = prefix << (parameter - 1) | bits.Read(parameter - 1);
    return static_cast<int32_t>(positive ? magnitude : ~magnitude);
}

void DecodeAlsBgmcBlock(BitReader& bits, int blockLength, std::span<const SubBlock> subBlocks) {
    // The longer the block, the more of each value the arithmetic code carries.
    const int lengthBits = std::bit_width(static_cast<unsigned>(blockLength - 1));
    // A block of 1024 has 10 length bits, so up to 3 bits are coded. A parameter of 5 then leaves
    // 2 low bits and a delta of 2, which makes every fourth table entry a symbol boundary.
    const int maxCodedBits = std::clamp((lengthBits - 3) >> 1, 0, kMaxDelta);
    const auto codedBits = [&](const SubBlock& subBlock) { return std::min(subBlock.parameter, maxCodedBits); };

    ArithmeticDecoder decoder(bits);
    for (const SubBlock& subBlock : subBlocks) {
        for (int32_t& value : subBlock.residual) {
            value = decoder.Decode(kBgmcModels[subBlock.model].frequencies, kMaxDelta - codedBits(subBlock));
        }
    }
    bits.Seek(decoder.EndPosition());
    for (const SubBlock& subBlock : subBlocks) {
        CompleteResiduals(bits, subBlock, subBlock.parameter - codedBits(subBlock), kMaxDelta - codedBits(subBlock));
    }
}

}  // namespace qre::aac::als
