/*
 * Decodes a plane of one flag per macroblock. `Read` takes the inversion flag and the mode, clears
 * the plane and hands it to the reader for that mode, then undoes the differences or the
 * inversion. The readers depend on the dimensions and the zeros that `Read` has put in place. In
 * raw mode nothing is stored, and `Flag` takes each bit from the macroblock data instead.
 */
#include "core/syntax/vc1/bitplane.h"

#include "core/syntax/vc1/code_tables.h"

namespace qre::vc1 {

bool Bitplane::Read(BitReader& bits, int columns, int rows) {
    static const Vlc modeCodes(kBitplaneModeCodes, 4);
    const bool invert = bits.ReadFlag();
    const auto mode = static_cast<BitplaneMode>(modeCodes.Decode(bits));
    raw_ = mode == BitplaneMode::Raw;
    if (raw_) return true;

    columns_ = columns;
    rows_ = rows;
    // The readers pass over whatever a 0 bit covers, so the flags must already be 0.
    flags_.assign(static_cast<size_t>(columns) * rows, 0);
    if (mode == BitplaneMode::RowSkip) {
        ReadRows(bits, rows, 0);
    } else if (mode == BitplaneMode::ColumnSkip) {
        ReadColumns(bits, columns);
    } else if (mode == BitplaneMode::Norm2 || mode == BitplaneMode::Diff2) {
        ReadPairs(bits);
    } else if (!ReadTiles(bits)) {
        return false;
    }

    // The difference modes don't flip the plane: there the inversion flag only sets the fallback
    // predictor.
    if (mode == BitplaneMode::Diff2 || mode == BitplaneMode::Diff6) {
        UndoDifferences(invert);
    } else if (invert) {
        for (uint8_t& flag : flags_) flag ^= 1;
    }
    return true;
}

// 8.7.3.2: 0 is a pair of zeros, 11 a pair of ones, and 10 is followed by the second of two unequal flags.
void Bitplane::ReadPairs(BitReader& bits) {
    // With an odd count the first flag stands alone: 15 flags are one single and then pairs from
    // index 1.
    if (flags_.size() % 2 == 1) flags_[0] = bits.ReadFlag();
    for (size_t i = flags_.size() % 2; i < flags_.size(); i += 2) {
        if (!bits.ReadFlag()) continue;
        const bool both = bits.ReadFlag();
        // The bit gives the second flag and the first is its opposite: 1 makes (0, 1), 0 makes (1,
        // 0). For a pair of ones no third bit is read.
        flags_[i + 1] = both || bits.ReadFlag();
        flags_[i] = both || flags_[i + 1] == 0;
    }
}

// 8.7.3.4: tiles of six fill the plane from its bottom right corner, and what they leave follows them.
bool Bitplane::ReadTiles(BitReader& bits) {
    static const Vlc tileCodes(kBitplaneTileCodes);
    const bool upright = rows_ % 3 == 0 && columns_ % 3 != 0;
    const int width = upright ? 2 : 3;
    const int height = upright ? 3 : 2;
    // Starting at the remainder leaves the spare rows at the top and the spare columns at the
    // left. A plane of 7 x 5 has 3 x 2 tiles from column 1, row 1.
    for (int row = rows_ % height; row < rows_; row += height) {
        for (int column = columns_ % width; column < columns_; column += width) {
            int tile = tileCodes.Decode(bits);
            if (tile < 0) return false;
            for (int i = 0; tile != 0; ++i, tile >>= 1) At(column + i % width, row + i / width) = tile & 1;
        }
    }
    // The spare columns run the full height, so the spare rows begin to the right of them and the
    // shared corner is read once.
    ReadColumns(bits, columns_ % width);
    ReadRows(bits, rows_ % height, columns_ % width);
    return true;
}

void Bitplane::ReadColumns(BitReader& bits, int count) {
    for (int column = 0; column < count; ++column) {
        if (!bits.ReadFlag()) continue;
        for (int row = 0; row < rows_; ++row) At(column, row) = bits.ReadFlag();
    }
}

void Bitplane::ReadRows(BitReader& bits, int count, int firstColumn) {
    for (int row = 0; row < count; ++row) {
        if (!bits.ReadFlag()) continue;
        for (int column = firstColumn; column < columns_; ++column) At(column, row) = bits.ReadFlag();
    }
}

// 8.7.3.8.
void Bitplane::UndoDifferences(bool invert) {
    const uint8_t fallback = invert ? 1 : 0;
    const int columns = columns_;
    for (int row = 0; row < rows_; ++row) {
        uint8_t* flags = &At(0, row);
        // From the second row on, `left` starts as the flag above, so column 0 is predicted from
        // that.
        uint8_t left = row == 0 ? fallback : flags[-columns];
        for (int column = 0; column < columns; ++column) {
            // The flags above and to the left are already decoded, which is why this works in
            // place. Where they disagree, the fallback predicts.
            const bool agree = row == 0 || flags[column - columns] == left;
            left = flags[column] ^ (agree ? left : fallback);
            flags[column] = left;
        }
    }
}

}  // namespace qre::vc1
