// Making one progressive picture from the two fields of one interlaced picture.
#pragma once

#include "primitives/picture/picture_view.h"

namespace primitives::picture {

/// All but `Blend` keep the first field's rows and rebuild the second's.
enum class DeinterlaceMethod {
    LineDoubling = 1,
    Blend = 2,
    Median = 3,
    EdgeDirected = 4,
    MedianWithThreshold = 5,
    ContentAdaptive = 6,
};

struct DeinterlaceOptions {
    DeinterlaceMethod method = DeinterlaceMethod::LineDoubling;
    bool topFieldFirst = true;
    int threshold = 0;
};

/// 0 for the methods that have none.
int DefaultThreshold(DeinterlaceMethod method);

/// Whether `method` is a method, and works on samples of the plane's kind.
bool SuitsSamples(DeinterlaceMethod method, const PlaneView& plane);

/// The planes are alike and suit the method. False, with nothing written, if they have too few rows for it (or, for
/// `ContentAdaptive`, an odd number).
[[nodiscard]] bool DeinterlacePlane(const PlaneView& source, const PlaneView& target,
                                    const DeinterlaceOptions& options);

}  // namespace primitives::picture
