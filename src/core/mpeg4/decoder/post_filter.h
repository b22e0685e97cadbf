// The deblocking and deringing filters of ISO/IEC 14496-2, Annex F, which act on the output only.
#pragma once

#include "core/mpeg4/common/picture.h"

namespace qre::mpeg4 {

class PostFilter {
public:
    using Switches = std::array<bool, 3>;  ///< For luma, Cb and Cr.

    /// `picture` itself if every switch is off, else a filtered copy that is valid until the next call.
    const Picture& Apply(const Picture& picture, int width, int height, int quant);

    Switches deblock{};
    Switches dering{};
    int flatStep = 2;   ///< THR1: neighbours that differ by no more count as flat.
    int flatCount = 6;  ///< THR2: so many flat pairs make a smooth line.

private:
    void Deblock(const Plane& plane, int columns, int rows, int quant) const;
    void FilterEdge(uint8_t* edge, ptrdiff_t step, int quant) const;
    void Dering(const Picture& source, int quant);

    Picture deblocked_;
    Picture deringed_;
};

}  // namespace qre::mpeg4
