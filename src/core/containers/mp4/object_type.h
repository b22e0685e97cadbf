// The descriptors of ISO/IEC 14496-1 that an MP4 file's "esds" box is made of, and their object type indications.
#pragma once

#include <cstdint>

namespace qre::mp4 {

inline constexpr uint8_t kEsDescriptorTag = 0x03;
inline constexpr uint8_t kDecoderConfigTag = 0x04;
inline constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
inline constexpr uint8_t kSlConfigTag = 0x06;

enum class ObjectType : uint8_t {
    None = 0,
    Mpeg4Video = 0x20,
    Mpeg4Audio = 0x40,
    Mpeg2VideoSimple = 0x60,
    Mpeg2VideoMain = 0x61,
    Mpeg2VideoSnr = 0x62,
    Mpeg2VideoSpatial = 0x63,
    Mpeg2VideoHigh = 0x64,
    Mpeg2Video422 = 0x65,
    Mpeg2AacMain = 0x66,
    Mpeg2AacLowComplexity = 0x67,
    Mpeg2AacScalableRate = 0x68,
    Mpeg2Audio = 0x69,
    Mpeg1Video = 0x6A,
    Mpeg1Audio = 0x6B,
    Jpeg = 0x6C,
    // From the user-private range. They also stand for the sample entries that have no "esds".
    H264 = 0xF1,
    H263 = 0xF2,
    H261 = 0xF3,
    Avs = 0xF4,
};

}  // namespace qre::mp4
