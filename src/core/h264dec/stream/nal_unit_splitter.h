// Cuts the decoder's input into NAL units. The end of an input also ends its last unit.
#pragma once

#include "core/base/media_data.h"
#include "core/syntax/h264/configuration_record.h"
#include "core/syntax/h264/nal_unit.h"

namespace qre::h264 {

class NALUnitSplitter {
public:
    /// For an Annex B byte stream, or for a configuration record followed by samples of length-prefixed units.
    explicit NALUnitSplitter(bool lengthPrefixed) : lengthPrefixed_(lengthPrefixed) {}

    /// The next unit, which is valid while the memory of `source` is; nothing when `source` is used up. Throws
    /// `h264_exception` for a damaged configuration record.
    std::optional<NalUnit> GetNalUnit(MediaData& source);

private:
    bool lengthPrefixed_;
    std::optional<ConfigurationRecord> record_;
    size_t recordUnitsTaken_ = 0;
    /// The rest of a unit that a length gave, whose units follow start codes, as some writers leave them in a sample:
    /// where the source stands inside it, its units are taken as from a byte stream. Known by its place in memory, so
    /// that a caller may read ahead on a copy of the source and then read on from where it stood; cleared once read.
    std::span<const uint8_t> startCodedRest_;
};

}  // namespace qre::h264
