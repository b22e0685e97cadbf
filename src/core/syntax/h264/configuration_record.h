// ISO/IEC 14496-15, 5.2.4.1: the AVC decoder configuration record, the contents of an "avcC" box.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qre::h264 {

struct ConfigurationRecord {
    uint8_t profile = 0;
    uint8_t compatibility = 0;
    uint8_t level = 0;
    int lengthSize = 4;                     ///< Bytes in the length before each NAL unit of a sample.
    std::vector<std::vector<uint8_t>> sps;  ///< Whole NAL units, none of them empty.
    std::vector<std::vector<uint8_t>> pps;
};

/// Nothing if `bytes` ends before the last parameter set does. What follows that set is ignored.
std::optional<ConfigurationRecord> ParseConfigurationRecord(std::span<const uint8_t> bytes);

/// The record up to its last PPS. It must have at most 31 SPSs and 255 PPSs, each of less than 64 KiB.
std::vector<uint8_t> WriteConfigurationRecord(const ConfigurationRecord& record);

}  // namespace qre::h264
