// H.264 9.3.1.2 and 9.3.3.2: the arithmetic decoding engine.
#pragma once

#include <algorithm>
#include <span>

#include "bitstream/byte_order.h"
#include "core/syntax/h264/cabac_tables.h"

namespace qre::h264 {

/// A context variable. Its low byte is 2 * pStateIdx + valMPS; from bit 62 down it carries its row of rangeTabLPS, so
/// that no look-up lies between one bin and the next. It is an enumeration so that storing one aliases nothing else.
enum class CabacContext : uint64_t {};

/// codIRange and codIOffset lie in the top nine bits of a word, with the next bits of the stream below the offset. A
/// copy in a local variable stays in registers.
class CabacEngine {
public:
    /// Eight readable bytes must follow `bytes`.
    CabacEngine(std::span<const uint8_t> bytes, size_t start) : data_(bytes.data()), size_(bytes.size()), next_(start) {
        Refill();
    }

    static constexpr CabacContext MakeContext(int state) {
        uint64_t word = state;
        for (int q = 0; q < 4; ++q) word |= uint64_t{kRangeTabLps[state / 2][q]} << (kUnitBit - 8 * q);
        return CabacContext{word};
    }

    /// 9.3.3.2.1, without a branch on the outcome.
    [[gnu::always_inline]] int DecodeDecision(CabacContext& context) {
        const auto word = static_cast<uint64_t>(context);
        const uint64_t lpsRange = word << (range_ >> 58 & 24) & uint64_t{0xFF} << kUnitBit;
        const uint64_t mpsRange = range_ - lpsRange;
        const uint64_t lps = 0 - static_cast<uint64_t>(offset_ >= mpsRange);
        offset_ -= mpsRange & lps;
        range_ = mpsRange ^ ((mpsRange ^ lpsRange) & lps);
        const auto outcome = static_cast<uint8_t>(word ^ lps);
        context = kTransitions[outcome];
        Renormalize();
        return outcome & 1;
    }

    /// 9.3.3.2.3.
    [[gnu::always_inline]] int DecodeBypass() {
        const uint64_t half = range_ >> 1;
        const bool bin = offset_ >= half;
        offset_ -= half & (0 - static_cast<uint64_t>(bin));
        Consume(1);
        return bin ? 1 : 0;
    }

    /// `magnitude` with the sign that the next bypass bin gives it.
    [[gnu::always_inline]] int DecodeSign(int magnitude) {
        const int negative = -DecodeBypass();
        return (magnitude ^ negative) - negative;
    }

    /// 9.3.3.2.2.
    bool DecodeTerminate() {
        range_ -= uint64_t{2} << kUnitBit;
        if (offset_ >= range_) return true;
        Renormalize();
        return false;
    }

    /// The bits of the stream that the standard's decoder has read by now.
    uint64_t Position() const { return 8 * next_ - spareBits_ - 1; }

private:
    static constexpr int kUnitBit = 55;
    static constexpr int kRefillBytes = 6;

    // By the low byte of a context after its more probable symbol, and by the complement of that after the other.
    static const std::array<CabacContext, 256> kTransitions;

    [[gnu::always_inline]] void Renormalize() {
        const int shift = __builtin_clzll(range_);
        range_ <<= shift;
        Consume(shift);
    }

    [[gnu::always_inline]] void Consume(int count) {
        offset_ <<= count;
        spareBits_ -= count;
        if (spareBits_ < 0) [[unlikely]]
            Refill();
    }

    [[gnu::always_inline]] void Refill() {
        const uint64_t bits = LoadBigEndian<uint64_t>(data_ + std::min(next_, size_)) >> (64 - 8 * kRefillBytes);
        offset_ |= bits << (kUnitBit - 1 - 8 * kRefillBytes - spareBits_);
        spareBits_ += 8 * kRefillBytes;
        next_ += kRefillBytes;
    }

    uint64_t range_ = uint64_t{510} << kUnitBit;
    uint64_t offset_ = 0;
    int spareBits_ = -10;  // In `offset_` below its nine and the one that a bypass bin looks at.
    const uint8_t* data_;
    size_t size_;
    size_t next_;
};

inline constexpr std::array<CabacContext, 256> CabacEngine::kTransitions = [] {
    std::array<CabacContext, 256> next{};
    for (int state = 0; state < 128; ++state) {
        const int index = state / 2;
        const int mps = state % 2;
        next[state] = MakeContext(2 * kTransIdxMps[index] + mps);
        next[255 - state] = MakeContext(2 * kTransIdxLps[index] + (index == 0 ? 1 - mps : mps));
    }
    return next;
}();

}  // namespace qre::h264
