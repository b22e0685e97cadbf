// The motion vectors of H.263, all in half samples: their codes, their prediction, and compensation with them.
#pragma once

#include <cstdlib>

#include "bitstream/bit_reader.h"
#include "core/syntax/h26x/frame.h"

namespace qre::h263 {

using namespace h26x;

/// One vector for each luma block.
using BlockVectors = std::array<Vector, kLumaBlocks>;

inline BlockVectors Spread(Vector vector) {
    return {vector, vector, vector, vector};
}

enum class VectorCoding {
    Baseline,    ///< 6.1.1: Table 14, wrapping into -32..31.
    LongRange,   ///< Annex D without PLUSPTYPE: Table 14, wrapping into -63..63.
    Reversible,  ///< Annex D with PLUSPTYPE: Table D.3.
};

/// Whether a sound stream could hold `vector`.
inline bool IsWithinReach(Vector vector) {
    return std::abs(vector.x) < 1 << 14 && std::abs(vector.y) < 1 << 14;
}

[[nodiscard]] bool ReadDifference(BitReader& bits, VectorCoding coding, Vector& difference);
Vector Wrap(Vector vector, VectorCoding coding);
/// Adds a difference to the predictor that `vector` holds.
[[nodiscard]] bool ReadVector(BitReader& bits, VectorCoding coding, Vector& vector);

/// 6.1.1 and F.2.
Vector ChromaVector(const BlockVectors& luma);

/// What a macroblock leaves for its neighbours and for B pictures.
struct MacroblockInfo {
    BlockVectors vectors{};
    bool coded = false;
    bool withoutMotion = false;  ///< Intra, outside a PB frame.
    bool concealed = false;
    uint8_t quant = 0;
};

class MotionField {
public:
    /// Keeps the contents unless the shape changes.
    void Resize(int columns, int rows);
    MacroblockInfo& operator[](Vector mb) { return records_[mb.y * columns_ + mb.x]; }
    const MacroblockInfo& operator[](Vector mb) const { return records_[mb.y * columns_ + mb.x]; }

    /// 6.1.1 and F.2: the predictor of a block's vector, with no candidates above `topRow`.
    Vector Predictor(Vector mb, int block, int topRow) const;
    /// F.3: predicts a macroblock with overlapped luma. Its right neighbour's vectors must be known.
    void PredictOverlapped(const Frame& reference, Frame& target, Vector mb, int rounding) const;

private:
    std::vector<MacroblockInfo> records_;
    int columns_ = 0;
};

/// 6.1.2.
void PredictMacroblock(const Frame& reference, Frame& target, Vector mb, const BlockVectors& vectors, int rounding);

}  // namespace qre::h263
