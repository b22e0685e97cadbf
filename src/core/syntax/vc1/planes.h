// Where the samples of a 4:2:0 frame or field lie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/syntax/vc1/macroblock.h"

namespace qre::vc1 {

/// The planes cover whole macroblocks, and 32 more bytes after the end of each row may be read.
struct Planes {
    uint8_t* luma = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* cr = nullptr;
    ptrdiff_t lumaStride = 0;
    ptrdiff_t chromaStride = 0;

    Planes Field(bool bottom) const {
        const ptrdiff_t line = bottom ? 1 : 0;
        return {luma + line * lumaStride, cb + line * chromaStride, cr + line * chromaStride, 2 * lumaStride,
                2 * chromaStride};
    }

    /// From a macroblock's corner on.
    Planes At(int column, int row) const {
        const ptrdiff_t chroma = 8 * (row * chromaStride + column);
        return {luma + 16 * (row * lumaStride + column), cb + chroma, cr + chroma, lumaStride, chromaStride};
    }

    struct Block {
        uint8_t* samples;
        ptrdiff_t stride;
    };

    /// A block of the first macroblock. With `byField`, luma blocks 0 and 1 are its top field and 2 and 3 its bottom
    /// one.
    Block BlockOf(int block, bool byField = false) const {
        if (block >= kLumaBlocks) return {block == kCbBlock ? cb : cr, chromaStride};
        const ptrdiff_t line = (block >> 1) * (byField ? 1 : 8);
        return {luma + line * lumaStride + 8 * (block & 1), byField ? 2 * lumaStride : lumaStride};
    }
};

}  // namespace qre::vc1
