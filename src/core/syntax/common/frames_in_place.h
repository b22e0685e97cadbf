// How many frames of sound a run of bytes between two frames stands for, where no header begins in it: damage or a
// writer's fill of a PES payload takes the place of frames, while a few bytes put in between frames take none.
#pragma once

#include <cmath>
#include <cstddef>

namespace qre {

/// The frames of `frameBytes` each that `runBytes` would fill, to the nearest; `frameBytes` is not 0.
inline double FramesInPlaceOf(size_t runBytes, size_t frameBytes) {
    return std::round(static_cast<double>(runBytes) / static_cast<double>(frameBytes));
}

}  // namespace qre
