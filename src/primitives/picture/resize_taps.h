// The filter weights that resample one axis of a plane.
#pragma once

#include <cstdint>
#include <vector>

namespace primitives::picture {

enum class Interpolation { Nearest = 1, Linear = 2, Cubic = 4, SuperSampling = 8, Lanczos = 16 };

/// `code` if it names a method, else `Nearest`.
Interpolation InterpolationFromCode(int code);

/// A run of pixels along one axis.
struct Extent {
    int start = 0;
    int size = 0;
};

/// Sample centres are aligned, the filter widens when it shrinks so that nothing aliases, and the source's edge samples
/// repeat outwards.
struct ResizeTaps {
    /// Maps `sourcePixels` onto `targetPixels`, in a plane that has a sample for every `divisor` pixels. The count of
    /// taps is rounded up to a multiple of `group`.
    ResizeTaps(Extent sourcePixels, Extent targetPixels, int divisor, Interpolation method, int group);

    Extent source;  ///< The samples that the pixels touch.
    Extent target;
    bool isCopy = false;
    int tapCount = 0;
    std::vector<int> starts;       ///< For each target sample: its first source sample, counted from `source.start`.
    std::vector<int16_t> weights;  ///< For each target sample, `tapCount` of them.
};

}  // namespace primitives::picture
