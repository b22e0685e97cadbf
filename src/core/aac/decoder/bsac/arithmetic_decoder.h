// The arithmetic decoder of BSAC (ISO/IEC 14496-3, 4.5.2.6.2.7), which charges each symbol to its layer's bits.
#pragma once

#include "bitstream/bit_reader.h"
#include "core/aac/decoder/bsac/tables.h"

namespace qre::aac::bsac {

class ArithmeticDecoder {
public:
    ArithmeticDecoder() = default;
    /// Starts a code that lies between two bit positions of `frame`; beyond them it reads zeros.
    ArithmeticDecoder(std::span<const uint8_t> frame, int start, int end);

    /// An empty model gives 0 and reads nothing.
    int DecodeSymbol(Model model);
    bool DecodeBinary(int probabilityOfZero);

    /// The data are no code that an encoder could have written.
    bool Failed() const { return failed_; }

    int budget = 0;  ///< bits left; the last symbol may overdraw it

private:
    static constexpr int kRangeBits = 30;

    uint64_t Refill();
    void Narrow(uint64_t base, uint64_t range);

    BitReader bits_;
    int bitsLeft_ = 0;
    uint64_t value_ = 0;
    uint64_t range_ = 1;
    int pendingShift_ = kRangeBits;
    bool failed_ = false;
};

}  // namespace qre::aac::bsac
