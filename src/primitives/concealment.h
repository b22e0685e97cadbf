// Lost blocks filled from the picture that holds them, where no other picture can stand in for them.
#pragma once

#include <cstdint>

#include "primitives/edge_extension.h"

namespace primitives {

/// Fills each column of `block` between the sample of the row `aboveGap` rows over its top (`above`, that row's first
/// sample in the block's columns) and that of the row `belowGap` rows under its bottom (`below`), in proportion to
/// their distances; from either alone where the other is null, and with mid-grey where both are.
void FillBetweenRows(SampleArea<uint8_t> block, const uint8_t* above, int aboveGap, const uint8_t* below, int belowGap);

}  // namespace primitives
