// Pyramidal Lucas-Kanade tracking of points from one plane into another.
#pragma once

#include <span>

#include "core/mpeg4/common/picture.h"

namespace qre::mpeg4 {

struct Point {
    double x = 0;
    double y = 0;
};

struct Track {
    Point from;
    Point to;
};

/// Points without texture, and those that leave the plane, are left out.
std::vector<Track> TrackFeatures(const Plane& from, const Plane& to, std::span<const Point> points);

}  // namespace qre::mpeg4
