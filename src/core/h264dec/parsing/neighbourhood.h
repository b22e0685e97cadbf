// H.264 6.4: the macroblocks around the one that is being parsed, and what parsing needs to know of them.
#pragma once

#include "core/h264dec/parsing/macroblock.h"

namespace qre::h264 {

/// Marks a count of coefficients as that of a block that is not available.
inline constexpr uint8_t kCountUnavailable = 64;
inline constexpr int8_t kRefUnused = -1;
inline constexpr int8_t kRefUnavailable = -2;
inline constexpr int8_t kModeUnavailable = -1;

/// Kept for two rows of units. Blocks are in raster order, four to a row in every plane.
struct alignas(16) MacroblockContext {
    enum Flag : uint8_t {
        kIntra = 1,
        kField = 2,  ///< Only in MBAFF frames.
        kTransform8x8 = 4,
        // These four make condTermFlagN 1 for a syntax element of CABAC.
        kNotSkipped = 8,
        kNotDirect = 16,
        kNotIntraBlocks = 32,
        kChromaModeNotDc = 64,
    };
    /// The magnitudes of the components of a motion vector difference, as far as they matter.
    struct alignas(2) Difference {
        uint8_t x = 0;
        uint8_t y = 0;
    };

    std::array<std::array<uint8_t, 16>, 3> counts{};  ///< Of the coefficients of 4x4 blocks, by plane.
    std::array<std::array<Difference, 16>, 2> differences{};
    std::array<int8_t, 16> blockModes{};
    std::array<uint8_t, 3> dcCounts{};
    uint8_t flags = 0;
    uint8_t codedPattern = 0;
    uint8_t directQuadrants = 0;
    uint32_t owner = 0;  ///< Says which slice and row this is of.
    const MacroblockMotion* motion = nullptr;

    bool Has(Flag flag) const { return (flags & flag) != 0; }
};

/// Stands for every macroblock that is not available, with the values that the standard assumes for one.
extern const MacroblockContext kUnavailable;

/// A row of 4x4 blocks in a macroblock.
struct BlockRow {
    const MacroblockContext* macroblock;
    int row;
};

struct Neighbourhood {
    MacroblockContext* current = nullptr;
    const MacroblockContext* left = nullptr;  ///< mbAddrA to mbAddrD of 6.4.11.1.
    const MacroblockContext* top = nullptr;
    const MacroblockContext* topRight = nullptr;
    BlockRow topLeft{};

    bool mbaff = false;
    int lower = 0;           ///< 1 for the lower macroblock of a pair.
    bool mixedLeft = false;  ///< One of the two pairs consists of field macroblocks, the other does not.
    std::array<const MacroblockContext*, 2> leftPair{};

    bool IsFieldInFrame() const { return current->Has(MacroblockContext::kField); }

    /// Table 6-4: what lies left of sample row `y` in a plane whose macroblocks are `height` high.
    BlockRow LeftOf(int y, int height = kMacroblockSize) const {
        if (!mixedLeft) [[likely]]
            return {left, y >> 2};
        if (IsFieldInFrame()) {
            const int rowInPair = 2 * y + lower;
            return {leftPair[rowInPair >= height ? 1 : 0], (rowInPair & (height - 1)) >> 2};
        }
        const int rowInPair = y + lower * height;
        return {leftPair[rowInPair & 1], rowInPair >> 3};
    }

    /// The sum of condTermFlagA and condTermFlagB, where `flag` is that condition.
    int Count(MacroblockContext::Flag flag) const { return int{left->Has(flag)} + int{top->Has(flag)}; }

    /// The `IntraNeighbour`s of the current macroblock.
    unsigned IntraNeighbours(bool constrained) const;
};

/// The contexts of the current row of units and of the one above.
class ContextRows {
public:
    explicit ContextRows(const H264DecoderFrameInfo& info)
        : perUnit_(info.MacroblocksPerUnit()),
          rowSize_((info.Format().widthInMbs + 2) * perUnit_),
          contexts_(2 * static_cast<size_t>(rowSize_)) {}

    /// Macroblocks of earlier slices are no longer available.
    void BeginSlice() { slice_ += kSliceStep; }

    /// Points `around` at a macroblock of a picture without MBAFF.
    void Locate(int x, int row, Neighbourhood& around) {
        const MacroblockContext* above = Unit(x, row + 1);
        around.current = Unit(x, row);
        around.left = IfOwned(around.current - 1, row);
        around.top = IfOwned(above, row - 1);
        around.topRight = IfOwned(above + 1, row - 1);
        around.topLeft = {IfOwned(above - 1, row - 1), 3};
    }

    /// The same for one of a pair, which is taken to consist of field macroblocks or not.
    void LocateInPair(int x, int row, int lower, bool field, Neighbourhood& around);
    /// mb_field_decoding_flag of the pairs to the left and above, where they are available.
    std::array<std::optional<bool>, 2> NeighbouringFieldFlags(int x, int row);

    /// The `owner` of the macroblocks that the current slice has in `row`.
    uint32_t Owner(int row) const { return slice_ + row + 1; }

private:
    static constexpr uint32_t kSliceStep = 1 << 12;  // More than there can be rows.

    // There is a unit that no slice owns on each side of a row.
    MacroblockContext* Unit(int x, int row) { return &contexts_[(row & 1) * rowSize_ + (x + 1) * perUnit_]; }
    const MacroblockContext* IfOwned(const MacroblockContext* context, int row) const {
        return context->owner == Owner(row) ? context : &kUnavailable;
    }

    int perUnit_;
    int rowSize_;
    std::vector<MacroblockContext> contexts_;
    uint32_t slice_ = 0;
};

}  // namespace qre::h264
