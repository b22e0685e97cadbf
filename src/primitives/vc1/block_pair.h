// The unit that VC-1's vector kernels work on.
#pragma once

#include <cstddef>

namespace primitives::vc1 {

/// Two blocks that are treated alike: Cb and Cr, or two halves of luma.
template <class Sample>
struct BlockPair {
    Sample* first = nullptr;
    Sample* second = nullptr;
    ptrdiff_t stride = 0;
};

}  // namespace primitives::vc1
