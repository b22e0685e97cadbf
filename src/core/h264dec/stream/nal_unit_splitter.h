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
};

}  // namespace qre::h264
