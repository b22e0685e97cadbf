// The two sinks of CABAC bins: the arithmetic encoder (H.264 9.3.4), and an estimate of what it would write.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "bitstream/bit_writer.h"
#include "core/h264enc/picture/macroblock.h"
#include "core/syntax/h264/cabac_tables.h"

namespace qre::h264::enc {

/// 2 * pStateIdx + valMPS. An enumeration, because the compiler must assume that a stored byte changes anything.
enum class CabacState : uint8_t {};

using CabacContexts = std::array<CabacState, kCabacContextCount>;

/// 9.3.1.1.
CabacContexts InitialCabacContexts(SliceType type, int cabacInitIdc, int sliceQp);

/// Sizes are estimated in units of 1/256 bit.
inline constexpr int kOneBit = 256;

/// What coding one bin does to a context, and what it costs.
struct CabacStep {
    CabacState next;
    uint16_t cost;
};

/// By state and bin.
extern const std::array<std::array<CabacStep, 2>, 128> kCabacSteps;

/// 9.3.3.2.1: what the arithmetic encoder needs of a state, for one qCodIRangeIdx. Four bytes, so that one scaled
/// index finds an entry.
struct CabacTransition {
    uint8_t lpsRange;
    std::array<CabacState, 2> next;  ///< By bin.
    uint8_t unused;
};

/// By 4 * state + qCodIRangeIdx.
extern const std::array<CabacTransition, 4 * 128> kCabacTransitions;

/// Adapts `state` to `bin` and returns the bin's estimated size.
inline int CountBin(CabacState& state, bool bin) {
    const CabacStep step = kCabacSteps[static_cast<int>(state)][bin];
    state = step.next;
    return step.cost;
}

/// The arithmetic encoder of one slice.
class H264EncBitstream {
public:
    /// The encoder's registers in local variables, for a run of bins: the compiler can keep them out of memory, which
    /// it cannot for members beside the contexts that each bin stores. No other coder of the same encoder may code
    /// bins until `Store`.
    class Registers {
    public:
        explicit Registers(H264EncBitstream& owner)
            : owner_(owner), low_(owner.low_), range_(owner.range_), pendingBelowWord_(owner.pendingBits_ - 32) {}

        [[gnu::always_inline]] void EncodeBin(int context, bool bin) { EncodeBin(owner_.contexts_[context], bin); }

        /// As the other, for a context of `States()`.
        [[gnu::always_inline]] void EncodeBin(CabacState& context, bool bin) {
            const unsigned state = static_cast<unsigned>(context);
            // codIRange lies in [256, 510], so qCodIRangeIdx is (codIRange >> 6) - 4.
            const CabacTransition& transition = kCabacTransitions[4 * state + (range_ >> 6) - 4];
            const uint32_t lpsRange = transition.lpsRange;
            const uint32_t mpsRange = range_ - lpsRange;
            const auto [low, range] = SelectSubinterval(state ^ bin, low_, mpsRange, lpsRange);
            const int shift = kRenormalisation[range >> 3];
            context = transition.next[bin];
            low_ = low << shift;
            range_ = range << shift;
            Shifted(shift);
        }

        /// The contexts, to be addressed directly in a run of bins.
        CabacState* States() const { return owner_.contexts_.data(); }

        /// The `count` (up to 16) bits of `bins`, most significant first.
        [[gnu::always_inline]] void EncodeBypass(uint32_t bins, int count) {
            low_ = (low_ << count) + uint64_t{range_} * bins;
            Shifted(count);
        }

        /// A terminating bin of 0.
        void EncodeNoTermination() {
            range_ -= 2;
            const int shift = kRenormalisation[range_ >> 3];
            low_ <<= shift;
            range_ <<= shift;
            Shifted(shift);
        }

        void Store() const {
            owner_.low_ = low_;
            owner_.range_ = range_;
            owner_.pendingBits_ = pendingBelowWord_ + 32;
        }

    private:
        // 9.3.4.2: the less probable symbol, if bit 0 of `isLps` is set, takes the upper subinterval. Which symbol
        // comes is hard to predict, and the compiler makes a branch of a plain condition here: conditional moves.
        [[gnu::always_inline]] static std::pair<uint64_t, uint32_t> SelectSubinterval(unsigned isLps, uint64_t low,
                                                                                      uint32_t mpsRange,
                                                                                      uint32_t lpsRange) {
#if defined(__x86_64__)
            const uint64_t lpsLow = low + mpsRange;
            uint32_t range = mpsRange;
            asm("test $1, %[isLps]\n\t"
                "cmovnz %[lpsRange], %[range]\n\t"
                "cmovnz %[lpsLow], %[low]"
                : [low] "+r"(low), [range] "+r"(range)
                : [isLps] "r"(isLps), [lpsRange] "r"(lpsRange), [lpsLow] "r"(lpsLow)
                : "cc");
            return {low, range};
#else
            const uint32_t lpsMask = 0 - (isLps & 1);
            return {low + (mpsRange & lpsMask), mpsRange ^ ((mpsRange ^ lpsRange) & lpsMask)};
#endif
        }

        // The sign of the count, which the addition sets, tells whether a word is complete.
        [[gnu::always_inline]] void Shifted(int count) {
            pendingBelowWord_ += count;
            if (pendingBelowWord_ >= 0) [[unlikely]] {
                Store();
                owner_.PutWord();
                low_ = owner_.low_;
                pendingBelowWord_ = owner_.pendingBits_ - 32;
            }
        }

        H264EncBitstream& owner_;
        uint64_t low_;
        uint32_t range_;
        int pendingBelowWord_;  // `pendingBits_` - 32.
    };

    /// Starts at the next byte of `out`, which must outlive it.
    H264EncBitstream(BitWriter& out, const CabacContexts& contexts);

    const CabacContexts& Contexts() const { return contexts_; }

    void EncodeBin(int context, bool bin) {
        Run([&](Registers& registers) { registers.EncodeBin(context, bin); });
    }
    /// The `count` (up to 16) bits of `bins`, most significant first.
    void EncodeBypass(uint32_t bins, int count) {
        Run([&](Registers& registers) { registers.EncodeBypass(bins, count); });
    }
    /// A terminating bin of 0.
    void EncodeNoTermination() {
        Run([](Registers& registers) { registers.EncodeNoTermination(); });
    }

    /// Codes an end_of_slice_flag of 1 and the RBSP's trailing bits.
    void Finish();

private:
    static constexpr int kLowBits = 10;
    static constexpr std::array<uint8_t, 64> kRenormalisation = [] {
        std::array<uint8_t, 64> shifts{};
        for (unsigned i = 0; i < shifts.size(); ++i) shifts[i] = static_cast<uint8_t>(6 - std::bit_width(i));
        return shifts;
    }();

    template <class Code>
    void Run(Code code) {
        Registers registers(*this);
        code(registers);
        registers.Store();
    }
    void Shifted(int count) {
        pendingBits_ += count;
        if (pendingBits_ >= 32) [[unlikely]] {
            PutWord();
        }
    }
    void PutWord();
    void ReleaseHeldWords(uint32_t carry);

    CabacContexts contexts_;
    BitWriter& out_;
    uint64_t low_ = 0;  // codILow, below `pendingBits_` bits that wait for output and their carry.
    uint32_t range_ = 510;
    int pendingBits_ = -1;  // The first bit is not written.
    // Output that a carry may still reach: one word, followed by words of all ones.
    uint32_t firstHeldWord_ = 0;
    int heldWords_ = 0;
};

/// Adds up the estimated sizes of bins, adapting its own copy of the contexts as the encoder would.
class H264EncBitCounter {
public:
    explicit H264EncBitCounter(const CabacContexts& contexts) : contexts_(contexts) {}

    /// As the encoder's; the count in a local variable.
    class Registers {
    public:
        explicit Registers(H264EncBitCounter& owner) : owner_(owner), cost_(owner.cost_) {}

        void EncodeBin(int context, bool bin) { cost_ += CountBin(owner_.contexts_[context], bin); }
        void EncodeBin(CabacState& context, bool bin) { cost_ += CountBin(context, bin); }
        void EncodeBypass(uint32_t, int count) { cost_ += count * kOneBit; }
        void Store() const { owner_.cost_ = cost_; }
        CabacState* States() const { return owner_.contexts_.data(); }

    private:
        H264EncBitCounter& owner_;
        int cost_;
    };

    void EncodeBin(int context, bool bin) { cost_ += CountBin(contexts_[context], bin); }
    void EncodeBypass(uint32_t, int count) { cost_ += count * kOneBit; }
    void EncodeNoTermination() { cost_ += kNoTerminationCost; }

    /// The size in whole bits of what was counted since the last call.
    int TakeBits() {
        const int bits = (cost_ + kOneBit / 2) / kOneBit;
        cost_ = 0;
        return bits;
    }

private:
    static constexpr int kNoTerminationCost = 266;

    CabacContexts contexts_;
    int cost_ = 0;
};

/// 9.3.2.3: the Exp-Golomb suffix of order `order`.
template <class Sink>
[[gnu::always_inline]] inline void EncodeExpGolombBypass(Sink& sink, uint32_t value, int order) {
    for (; value >= 1U << order; ++order) {
        sink.EncodeBypass(1, 1);
        value -= 1U << order;
    }
    sink.EncodeBypass(0, 1);
    while (order-- > 0) sink.EncodeBypass(value >> order & 1, 1);
}

/// 9.3.3.1.3: the choice of contexts for coeff_abs_level_minus1. States 0 to 3 stand for that many levels of 1 so far,
/// states 4 to 7 for one to four larger ones.
struct LevelContextState {
    static constexpr int kCount = 8;
    static constexpr std::array<uint8_t, kCount> kFirstBin = {1, 2, 3, 4, 0, 0, 0, 0};
    static constexpr std::array<uint8_t, kCount> kFurtherBins = {5, 5, 5, 5, 6, 7, 8, 9};
    static constexpr std::array<uint8_t, kCount> kAfterOne = {1, 2, 3, 3, 4, 5, 6, 7};
    static constexpr std::array<uint8_t, kCount> kAfterLarger = {4, 4, 4, 4, 5, 6, 7, 7};
};

/// Codes coeff_abs_level_minus1 and returns the next `LevelContextState`. `lastIncrement` caps the further bins' one.
/// `firstContext` is an index of a context, or a pointer into the sink's `States()`.
template <class Sink, class Context>
[[gnu::always_inline]] inline int EncodeLevelMagnitude(Sink& sink, Context firstContext, int state, int magnitude,
                                                       int lastIncrement = 9) {
    constexpr int kFirstEscaped = 15;
    const auto at = [firstContext](int increment) -> decltype(auto) {
        if constexpr (std::is_pointer_v<Context>) {
            return firstContext[increment];
        } else {
            return firstContext + increment;
        }
    };
    sink.EncodeBin(at(LevelContextState::kFirstBin[state]), magnitude > 1);
    if (magnitude == 1) return LevelContextState::kAfterOne[state];

    decltype(auto) context = at(std::min<int>(LevelContextState::kFurtherBins[state], lastIncrement));
    for (int i = 2; i < std::min(magnitude, kFirstEscaped); ++i) sink.EncodeBin(context, true);
    if (magnitude < kFirstEscaped) {
        sink.EncodeBin(context, false);
    } else {
        EncodeExpGolombBypass(sink, magnitude - kFirstEscaped, 0);
    }
    return LevelContextState::kAfterLarger[state];
}

}  // namespace qre::h264::enc
