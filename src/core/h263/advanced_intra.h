// The coefficient prediction of H.263 Annex I, for the decoder and the encoder.
#pragma once

#include "core/syntax/h26x/frame.h"

namespace qre::h263 {

using namespace h26x;

enum class IntraMode { Dc, Vertical, Horizontal };

/// Table I.1.
const std::array<uint8_t, 64>& ScanOf(IntraMode mode);

/// Holds the first row and column of the last macroblock in each column.
class IntraPredictor {
public:
    struct Edges {
        bool available = false;
        std::array<int16_t, 8> row{};
        std::array<int16_t, 8> column{};
    };
    using Slot = std::array<Edges, kBlocks>;

    /// Leaves no neighbours, as at the start of a picture and after a GOB header.
    void Restart(int columns) { slots_.assign(columns + 1, {}); }
    /// For a macroblock that is not intra.
    void Forget(int column) { slots_[column + 1] = {}; }
    /// For trying a macroblock out.
    Slot Save(int column) const { return slots_[column + 1]; }
    void Restore(int column, const Slot& slot) { slots_[column + 1] = slot; }

    /// Adds the prediction of `block` to `coefficients`, or with a `sign` of -1 takes it away.
    void Apply(int column, int block, IntraMode mode, int sign, Coefficients& coefficients) const;
    /// Keeps a block for its neighbours.
    void Store(int column, int block, const Coefficients& coefficients);
    /// I.3: turns dequantised differences into the block's coefficients, and keeps those.
    void Reconstruct(int column, int block, IntraMode mode, Coefficients& coefficients);

private:
    /// The first slot stands for the outside. While a macroblock is written, the rest of its slot is the one above.
    std::vector<Slot> slots_;
};

}  // namespace qre::h263
