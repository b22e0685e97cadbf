// The Huffman codes of layer III (ISO/IEC 11172-3, Table B.7).
#pragma once

#include <array>
#include <span>

#include "bitstream/vlc.h"

namespace qre::mpegaudio {

inline constexpr int kPairTableCount = 32;
/// The magnitude after which linbits follow.
inline constexpr int kEscape = 15;

struct PairTable {
    std::span<const CodeWord> words;  ///< at x * `size` + y; empty for table 0 and the unused 4 and 14
    int size = 0;
    int linbits = 0;
};

extern const std::array<PairTable, kPairTableCount> kPairTables;
/// Tables A and B, at 8 v + 4 w + 2 x + y.
extern const CodeWord kQuadrupleCodes[2][16];

}  // namespace qre::mpegaudio
