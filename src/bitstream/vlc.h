// Variable-length codes: a standard's code table, turned into a look-up for decoding.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "bitstream/bit_reader.h"

namespace qre {

/// One code word: the low `length` bits (1 to 32) of `bits`. A length of 0 marks a gap in a table.
struct CodeWord {
    uint32_t bits = 0;
    uint8_t length = 0;
};

/// A code word and the symbol that it stands for.
struct VlcCode {
    uint32_t bits = 0;
    uint8_t length = 0;
    int16_t symbol = 0;
};

/// Decodes a prefix-free code. Codes of up to `rootBits` bits take one look-up, longer ones a further look-up for each
/// `rootBits` more. Build one on first use, as a function's static.
class Vlc {
public:
    static constexpr int kInvalid = std::numeric_limits<int16_t>::min();

    explicit Vlc(std::span<const VlcCode> codes, int rootBits = 9);
    /// Each word's symbol is its index.
    explicit Vlc(std::span<const CodeWord> words, int rootBits = 9);

    /// The next symbol, or `kInvalid` (which is negative) for bits that begin no code word.
    int Decode(BitReader& bits) const {
        int width = rootBits_;
        Entry entry = entries_[bits.Peek(width)];
        while (entry.length < 0) [[unlikely]] {
            bits.Consume(width);
            width = -entry.length;
            entry = entries_[static_cast<uint16_t>(entry.value) + bits.Peek(width)];
        }
        bits.Consume(entry.length);
        return entry.value;
    }

private:
    // A symbol and the bits that it takes at this level, or a further table's offset and its negated width.
    struct Entry {
        int16_t value = kInvalid;
        int16_t length = 0;
    };

    size_t AddTable(std::span<const VlcCode> codes, int width);

    std::vector<Entry> entries_;
    int rootBits_;
};

}  // namespace qre
