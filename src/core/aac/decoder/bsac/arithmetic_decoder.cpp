/*
 * Decodes symbols by narrowing an interval. `Refill` brings in the bits owed and scales the range,
 * a decode call picks the part that holds the value, and `Narrow` keeps that part. It charges the
 * shift to `budget` at once, though the bits are read only by the next call.
 */
#include "core/aac/decoder/bsac/arithmetic_decoder.h"

#include <algorithm>
#include <bit>

namespace qre::aac::bsac {

ArithmeticDecoder::ArithmeticDecoder(std::span<const uint8_t> frame, int start, int end)
    : bits_(frame), bitsLeft_(std::max(end - start, 0)) {
    bits_.Skip(start);
}

// Returns the part of the range that one step of probability stands for.
uint64_t ArithmeticDecoder::Refill() {
    const int present = std::min(pendingShift_, bitsLeft_);
    bitsLeft_ -= present;
    value_ = (value_ << present | bits_.Read(present)) << (pendingShift_ - present);
    range_ <<= pendingShift_;
    failed_ = failed_ || value_ >> (kRangeBits + 1) != 0;
    return range_ >> kProbabilityBits;
}

void ArithmeticDecoder::Narrow(uint64_t base, uint64_t range) {
    value_ -= base;
    range_ = range;
    // A range 27 bits wide owes 3 bits, which bring it back to 30.
    pendingShift_ = std::max(kRangeBits - static_cast<int>(std::bit_width(range)), 0);
    budget -= pendingShift_;
}

int ArithmeticDecoder::DecodeSymbol(Model model) {
    if (model.empty()) return 0;
    const uint64_t step = Refill();
    // The bounds fall from symbol to symbol, so the first one not above the value ends the search.
    int symbol = 0;
    while (model[symbol] * step > value_) ++symbol;
    Narrow(model[symbol] * step, ((symbol > 0 ? model[symbol - 1] : kCertainty) - model[symbol]) * step);
    return symbol;
}

bool ArithmeticDecoder::DecodeBinary(int probabilityOfZero) {
    const uint64_t step = Refill();
    const uint64_t split = probabilityOfZero * step;
    const bool bit = value_ >= split;
    Narrow(bit ? split : 0, bit ? kCertainty * step - split : split);
    return bit;
}

}  // namespace qre::aac::bsac
