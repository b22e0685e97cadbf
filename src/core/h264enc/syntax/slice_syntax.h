// What the macroblock syntax depends on, besides the macroblock and its neighbours.
#pragma once

#include "core/h264enc/picture/neighbours.h"

namespace qre::h264::enc {

/// Constant within a picture.
struct SliceSyntax {
    SliceType type = SliceType::I;
    bool cabac = false;
    bool mbaff = false;
    bool fieldPicture = false;
    bool transform8x8Mode = false;
    bool direct8x8Inference = true;
    int chromaFormat = 1;                 ///< chroma_format_idc.
    int qpBdOffset = 0;                   ///< QpBdOffsetY.
    std::array<int, 2> referenceCount{};  ///< num_ref_idx_active; of frames, in a macroblock-adaptive frame.

    /// The rows of 4x4 blocks in a macroblock's chroma.
    int ChromaBlockRows() const { return 2 * chromaFormat; }
    bool IsFieldCoded(const H264EncMBInfo& macroblock) const { return fieldPicture || macroblock.field; }
};

/// What one macroblock's syntax hands on to the next.
struct SliceProgress {
    int lastQp = 0;
    int lastQpDelta = 0;
    int skipRun = 0;
};

/// The chroma AC block to the left of, or above, the one at `8 * plane + b`; numbered in the same way.
inline H264EncBlockLocation LeftOfChroma(const H264EncCurrentMB& current, const SliceSyntax& slice, int block) {
    if ((block & 1) != 0) return {current.info, block - 1};
    const int lumaRowsPerRow = slice.chromaFormat == 1 ? 2 : 1;
    const H264EncBlockLocation luma = current.left[(block & 7) / 2 * lumaRowsPerRow];
    return {luma.macroblock, (block & 8) + luma.block / 4 / lumaRowsPerRow * 2 + 1};
}

inline H264EncBlockLocation AboveOfChroma(const H264EncCurrentMB& current, const SliceSyntax& slice, int block) {
    if ((block & 7) >= 2) return {current.info, block - 2};
    return {current.above, block + 2 * (slice.ChromaBlockRows() - 1)};
}

/// Tables 7-11, 7-13 and 7-14: the mb_type of I_NxN.
constexpr int FirstIntraMbType(SliceType type) {
    return type == SliceType::P ? 5 : type == SliceType::B ? 23 : 0;
}

}  // namespace qre::h264::enc
