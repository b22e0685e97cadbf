// Reference samples outside a picture, which every video standard defines as copies of the nearest edge sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace primitives {

/// A rectangle of samples; `Sample` may be const.
template <class Sample>
struct SampleArea {
    Sample* origin = nullptr;
    ptrdiff_t stride = 0;  ///< In samples.
    int width = 0;
    int height = 0;
};

/// Fills `block` from the place (`x`, `y`) of `plane`, which may lie partly or wholly outside it. For motion
/// compensation from planes without a border. `Sample` is `uint8_t` or `uint16_t`.
template <class Sample>
void CopyWithEdgeExtension(SampleArea<const Sample> plane, int x, int y, SampleArea<Sample> block);

/// Fills a border of `marginX` columns and `marginY` rows, for which there must be room, around `plane`.
template <class Sample>
void ExtendEdges(SampleArea<Sample> plane, int marginX, int marginY);

}  // namespace primitives
