// A slice from the reading of its NAL unit to the end of its picture's decoding, during which it does not change.
#pragma once

#include "core/h264dec/pictures/reference_lists.h"
#include "core/h264dec/stream/level_scale.h"

namespace qre::h264 {

struct H264Slice {
    /// Zero bytes after the RBSP, so that the arithmetic decoder can load whole words.
    static constexpr size_t kPadding = 8;

    H264SliceHeader header;
    bool isAuxiliary = false;
    ParameterSets::SpsPtr sps;  ///< For an auxiliary slice, with the sample format of its picture.
    ParameterSets::PpsPtr pps;
    std::shared_ptr<const LevelScale> levelScale;
    std::vector<uint8_t> paddedRbsp;
    uint64_t dataPosition = 0;  ///< Of slice_data() in the RBSP, in bits.

    ReferenceLists references;
    std::array<ReferenceLists, 2> fieldReferences;  ///< Of the top and bottom field macroblocks of an MBAFF frame.
    int colocatedParity = 0;  ///< 8.4.1.2.1: the field that frame macroblocks take from a co-located field pair.

    std::span<const uint8_t> Rbsp() const { return std::span(paddedRbsp).first(paddedRbsp.size() - kPadding); }
    bool IsB() const { return header.slice_type == SliceType::B; }
    bool HasImplicitWeights() const { return IsB() && pps->weighted_bipred_idc == 2; }
    bool HasExplicitWeights() const { return !header.weights.lists[0].empty(); }
};

}  // namespace qre::h264
