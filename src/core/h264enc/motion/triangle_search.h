// A descent on the cost surface with a triangle of vectors, which is reflected, grown, pushed along and shrunk.
#pragma once

#include <functional>

#include "core/h264enc/motion/motion_search.h"

namespace qre::h264::enc {

struct CostedPoint {
    Point point{};
    Cost cost = kNoCost;
};

/// The best point met on the way from `start`. `measure` is asked about `start` and about points of `window`.
CostedPoint DescendByTriangle(Point start, const SearchWindow& window, Cost goodEnough,
                              const std::function<Cost(Point)>& measure);

}  // namespace qre::h264::enc
