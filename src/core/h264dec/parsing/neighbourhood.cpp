/*
 * Finds the contexts around a macroblock of an MBAFF pair and turns them into the set of
 * neighbours that intra prediction may use. The pointers lead into the two rows that ContextRows
 * keeps, and a context whose owner is not the current slice and row is replaced by kUnavailable,
 * which is recognised by its address. IntraNeighbours works on what Locate or LocateInPair has
 * set, so one of them has to run first.
 */
#include "core/h264dec/parsing/neighbourhood.h"

#include "primitives/h264/intra_prediction.h"

namespace qre::h264 {
namespace {

constexpr MacroblockMotion kUnavailableMotion = [] {
    MacroblockMotion motion;
    for (auto& indices : motion.refIdx) indices.fill(kRefUnavailable);
    return motion;
}();

}  // namespace

constexpr MacroblockContext kUnavailable = [] {
    MacroblockContext context{.codedPattern = kLumaPattern, .motion = &kUnavailableMotion};
    for (auto& plane : context.counts) plane.fill(kCountUnavailable);
    context.dcCounts.fill(kCountUnavailable);
    context.blockModes.fill(kModeUnavailable);
    return context;
}();

unsigned Neighbourhood::IntraNeighbours(bool constrained) const {
    using namespace primitives::h264;
    const auto usable = [constrained](const MacroblockContext* context, unsigned neighbour) {
        // kUnavailable has no flags set, so the test for kIntra turns down absent neighbours as
        // well.
        return (constrained ? context->Has(MacroblockContext::kIntra) : context != &kUnavailable) ? neighbour : 0;
    };
    const unsigned above = usable(top, kTop) | usable(topRight, kTopRight) | usable(topLeft.macroblock, kTopLeft);
    if (!mixedLeft) return above | usable(left, kLeft);
    // A field macroblock has one frame macroblock beside each half; a frame macroblock has both fields all the way.
    if (IsFieldInFrame()) return above | usable(leftPair[0], kLeftUpper) | usable(leftPair[1], kLeftLower);
    return above | (usable(leftPair[0], kLeft) & usable(leftPair[1], kLeft));
}

// Table 6-4.
void ContextRows::LocateInPair(int x, int row, int lower, bool field, Neighbourhood& around) {
    const auto above = [&](int column) {
        const MacroblockContext* pair = Unit(column, row + 1);
        // Row + 1 has the parity of row - 1 and so finds the slots of the row above. Only a top
        // field macroblock under a field pair borders on the upper one.
        const bool sameField = field && lower == 0 && pair->Has(MacroblockContext::kField);
        return IfOwned(pair + (sameField ? 0 : 1), row - 1);
    };
    around.current = Unit(x, row) + lower;
    // LeftOf looks at this flag through IsFieldInFrame, so it has to be set before the call below.
    around.current->flags = field ? MacroblockContext::kField : 0;
    around.lower = lower;
    around.leftPair = {IfOwned(Unit(x - 1, row), row), IfOwned(Unit(x - 1, row) + 1, row)};
    around.mixedLeft =
        around.leftPair[0] != &kUnavailable && around.leftPair[0]->Has(MacroblockContext::kField) != field;
    around.left = around.leftPair[around.mixedLeft ? 0 : lower];
    if (field || lower == 0) {
        around.top = above(x);
        around.topRight = above(x + 1);
        around.topLeft = {above(x - 1), 3};
    } else {
        around.top = Unit(x, row);
        around.topRight = &kUnavailable;
        around.topLeft = around.mixedLeft ? around.LeftOf(-1) : BlockRow{around.leftPair[0], 3};
    }
}

std::array<std::optional<bool>, 2> ContextRows::NeighbouringFieldFlags(int x, int row) {
    const auto flag = [](const MacroblockContext* context) {
        return context != &kUnavailable ? std::optional(context->Has(MacroblockContext::kField)) : std::nullopt;
    };
    return {flag(IfOwned(Unit(x - 1, row), row)), flag(IfOwned(Unit(x, row + 1), row - 1))};
}

}  // namespace qre::h264
