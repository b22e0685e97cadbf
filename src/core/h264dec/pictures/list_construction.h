// H.264 8.2.4: which frames or fields make up the reference picture lists of a slice.
#pragma once

#include "core/h264dec/pictures/dpb_list.h"

namespace qre::h264 {

struct ConstructedLists {
    /// Each has num_ref_idx_active entries. An entry's frame is null only if there is no usable reference at all.
    std::array<std::vector<FramePart>, 2> lists;
    bool incomplete = false;  ///< An entry was missing, and repeats the last of the initial list.
};

/// `currentOrder` is PicOrderCnt(CurrPic).
ConstructedLists ConstructReferenceLists(const H264DBPList& dpb, const H264SeqParamSet& sps,
                                         const H264SliceHeader& header, int currentOrder);

}  // namespace qre::h264
