// Flags with one bit for each macroblock, coded together in the picture header (SMPTE 421M 8.7).
#pragma once

#include <vector>

#include "bitstream/bit_reader.h"

namespace qre::vc1 {

/// IMODE.
enum class BitplaneMode : uint8_t { Raw, Norm2, Diff2, Norm6, Diff6, RowSkip, ColumnSkip };

class Bitplane {
public:
    /// Reads INVERT, IMODE and DATABITS. False for an invalid code.
    [[nodiscard]] bool Read(BitReader& bits, int columns, int rows);

    /// A macroblock's flag, which in raw mode is the next bit of its own data.
    bool Flag(BitReader& bits, int column, int row) const {
        return raw_ ? bits.ReadFlag() : flags_[row * columns_ + column] != 0;
    }

private:
    uint8_t& At(int column, int row) { return flags_[row * columns_ + column]; }
    void ReadPairs(BitReader& bits);
    bool ReadTiles(BitReader& bits);
    void ReadColumns(BitReader& bits, int count);
    void ReadRows(BitReader& bits, int count, int firstColumn);
    void UndoDifferences(bool invert);

    std::vector<uint8_t> flags_;
    int columns_ = 0;
    int rows_ = 0;
    bool raw_ = true;
};

/// Only those that a picture's header has sent mean anything.
struct Bitplanes {
    Bitplane acPrediction;    ///< ACPRED.
    Bitplane overlap;         ///< OVERFLAGS.
    Bitplane fieldTransform;  ///< FIELDTX.
    Bitplane fourVectors;     ///< MVTYPEMB.
    Bitplane skipped;         ///< SKIPMB.
    Bitplane direct;          ///< DIRECTMB.
    Bitplane forward;         ///< FORWARDMB.
};

}  // namespace qre::vc1
