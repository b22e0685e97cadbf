// Reads HEVC parameter sets (ITU-T H.265, 7.3.2) as far as an MP4 configuration record needs.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

namespace dazud::codecs::mp4 {

/// The fields of the record. They start at values that any parameter set narrows or raises.
struct HevcConfigFields {
    static constexpr uint32_t kMaxSpatialSegmentation = 4096;

    uint32_t profileSpace = 0;
    uint32_t tier = 0;
    uint32_t profile = 0;
    uint32_t compatibilityFlags = 0xFFFFFFFF;
    uint64_t constraintFlags = 0xFFFFFFFFFFFF;
    uint32_t level = 0;
    uint32_t minSpatialSegmentation = kMaxSpatialSegmentation + 1;
    uint32_t parallelismType = 0;
    uint32_t chromaFormat = 0;
    uint32_t lumaDepthMinus8 = 0;
    uint32_t chromaDepthMinus8 = 0;
    uint32_t temporalLayers = 0;
    uint32_t temporalIdNested = 0;
};

/// Each starts after the NAL unit header, on data without emulation prevention, and merges what it reads into `fields`.
/// At damage it just stops.
void parseHevcVps(qre::BitReader& bits, HevcConfigFields& fields);
void parseHevcSps(qre::BitReader& bits, HevcConfigFields& fields);
void parseHevcPps(qre::BitReader& bits, HevcConfigFields& fields);

}  // namespace dazud::codecs::mp4
