// Prediction of an intra block's coded flag, DC level and first row or column of AC levels from the blocks to its
// left and above it (SMPTE 421M 8.1.2.1, 8.1.3.2 and 8.1.3.7).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/syntax/vc1/macroblock.h"

namespace qre::vc1 {

/// In an I or BI picture, CBPCY is the exclusive or of this flag and each luma block's own. The current macroblock's
/// `codedBlocks` must be right for the blocks before `block`.
bool PredictCodedFlag(const MacroblockSite& site, int block);

/// Whether any intra block has an intra block to its left or above it: only then has a four-vector macroblock ACPRED.
bool HasIntraPredictor(const MacroblockSite& site);

enum class IntraDirection : uint8_t { None, Left, Top };

/// The quantised levels of a block, in raster order.
using Levels = std::span<int16_t, 64>;

/// Keeps the edges of the last two rows of intra blocks. The macroblocks' `intraBlocks` and `quantizer` must be set.
class IntraPredictor {
public:
    /// Index 0 of both is the DC level.
    struct Edges {
        std::array<int16_t, 8> row;
        std::array<int16_t, 8> column;
    };

    struct Result {
        int dc = 0;
        IntraDirection direction = IntraDirection::None;
        const Edges* source = nullptr;  ///< Null if there are no AC levels to predict from.
        int sourceStep = 0;
        int step = 0;

        /// The prediction of level `index` (1 to 7) of the first row (from the top) or column (from the left).
        int Ac(int index) const {
            const int level = (direction == IntraDirection::Top ? source->row : source->column)[index];
            return sourceStep == step ? level : RescaleLevel(level, sourceStep - 1, step - 1);
        }
        /// The distance between those levels in the block.
        int AcStride() const { return direction == IntraDirection::Top ? 1 : 8; }
    };

    /// With `outsideDc`, blocks outside the picture count as having that DC level: the rule for I and BI pictures of
    /// the simple and main profiles.
    void Start(int columns, std::optional<int> outsideDc);

    Result Predict(const MacroblockSite& site, int block) const;
    /// Records a block's levels, prediction included.
    void Store(const MacroblockSite& site, int block, Levels levels);

private:
    struct Neighbour;
    Neighbour Find(const MacroblockSite& site, int block, bool left, bool above) const;
    size_t IndexOf(int column, int row, int block) const { return (2 * column + (row & 1)) * kBlocks + block; }

    std::vector<Edges> edges_;
    std::optional<int> outsideDc_;
};

/// The `outsideDc` of a picture without overlap smoothing, whose blocks then lack the offset of 128; otherwise it is 0.
constexpr int MidGreyDc(Quantizer quantizer) {
    return (1024 + quantizer.DcStep() / 2) / quantizer.DcStep();
}

}  // namespace qre::vc1
