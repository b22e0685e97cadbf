// Masked Lempel-Ziv decompression (ISO/IEC 14496-3, 11.6.9.4), for the mantissa bits of floating-point samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/bit_reader.h"

namespace qre::aac::als {

/// The dictionary lasts from call to call.
class MaskedLz {
public:
    /// Fills `out`. False for a code that the dictionary lacks, and when the reader overruns.
    [[nodiscard]] bool Decode(BitReader& bits, std::span<uint8_t> out);

    void Reset();

private:
    static constexpr int kFirstCodeBits = 9;

    // The string of `parent` and one more byte.
    struct Entry {
        int parent;
        int length;
        uint8_t first;
        uint8_t last;
    };

    int ReadCode(BitReader& bits) const;
    Entry EntryOf(int code) const;
    size_t Write(int code, std::span<uint8_t> out) const;

    std::vector<Entry> entries_;
    int codeBits_ = kFirstCodeBits;
    bool frozen_ = false;
};

}  // namespace qre::aac::als
