// DC and AC prediction of intra blocks (ISO/IEC 14496-2, 7.4.3).
#pragma once

#include "core/mpeg4/common/motion.h"
#include "core/mpeg4/common/texture.h"

namespace qre::mpeg4 {

/// Remembers the intra macroblocks of two rows of one VOP.
class IntraPredictor {
public:
    using Edge = std::array<int16_t, 7>;  ///< The AC levels of a first row or column.

    /// What a block offers to those after it.
    struct Neighbour {
        int16_t dc = 1024;
        int16_t quant = 1;
        Edge row{};
        Edge column{};
    };

    struct Prediction {
        const Neighbour* source = nullptr;
        bool fromAbove = false;
        int dcLevel = 0;

        /// The distance in a block between the predicted AC levels.
        size_t Step() const { return fromAbove ? 1 : 8; }
        Edge AcLevels(int quant) const;
        /// The scan of a block with AC prediction.
        const Scan& AcScan() const;
    };

    explicit IntraPredictor(int mbWidth) : mbWidth_(mbWidth), records_(2 * static_cast<size_t>(mbWidth)) {}

    /// Comes before the blocks of each intra macroblock.
    void StartMacroblock(const Position& at, int quant);
    Prediction Predict(int block) const;
    /// Takes a block's whole levels, and returns its DC coefficient.
    int Store(int block, const Block& levels);

private:
    struct Record {
        int index = -1;
        std::array<Neighbour, kBlockCount> blocks;
    };

    int mbWidth_;
    int quant_ = 1;
    std::vector<Record> records_;
    Record absent_;
    std::array<Record*, 4> around_{};  // The macroblock itself, and those to the left, above and above left.
};

}  // namespace qre::mpeg4
