/*
 * Finds a low SAD from a given start, either by trying the window in growing square rings or by
 * walking a diamond downhill. Both go through `Try`, which refuses vectors outside the window and
 * accepts only strict improvements, so on a tie the earlier candidate stays.
 */
#include "core/syntax/h26x/motion_search.h"

#include <cstdlib>

namespace qre::h26x {

Match BlockMatcher::SpiralSearch(Match start, const Window& window) const {
    constexpr Vector kSides[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const Vector before = start.vector - window.low;
    const Vector after = window.high - start.vector;
    Match best = start;
    // Runs to the farthest edge of the window, since the start need not be in its middle.
    for (int radius = 1; radius <= std::max({before.x, before.y, after.x, after.y}); ++radius) {
        Vector place = start.vector - Vector{radius, radius};
        for (const Vector step : kSides) {
            for (int i = 0; i < 2 * radius; ++i, place = place + step) Try(place, window, best);
        }
    }
    return best;
}

Match BlockMatcher::DiamondSearch(Match start, const Window& window) const {
    constexpr Vector kLarge[] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1}, {2, 0}, {1, 1}, {0, 2}, {-1, 1}};
    constexpr Vector kSmall[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    Match best = start;
    Vector centre = start.vector;
    for (const Vector offset : kLarge) Try(centre + offset, window, best);
    // Ends when the centre itself is best. Each move lowers the SAD, so the walk cannot circle.
    while (best.vector != centre) {
        const Vector move = best.vector - centre;
        centre = best.vector;
        for (const Vector offset : kLarge) {
            // Leaves out places tried around the last centre: after a move by (2, 0), only five of
            // the eight are new.
            const bool inLastDiamond = std::abs(move.x + offset.x) + std::abs(move.y + offset.y) <= 2;
            if (!inLastDiamond) Try(centre + offset, window, best);
        }
    }
    for (const Vector offset : kSmall) Try(centre + offset, window, best);
    return best;
}

}  // namespace qre::h26x
