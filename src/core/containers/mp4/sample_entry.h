// The sample entry, which says how a track of an MP4 file is coded (ISO/IEC 14496-12, 8.5.2).
#pragma once

#include "core/containers/mp4/box.h"
#include "core/containers/mp4/object_type.h"
#include "core/containers/mp4/pcm_entry.h"
#include "core/syntax/common/aspect_ratio.h"

namespace qre::mp4 {

/// The spans are views of the movie box.
struct SampleEntry {
    uint32_t format = 0;  ///< The type of the entry's box.
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t channelCount = 0;
    uint16_t sampleSize = 0;  ///< In bits, as stored.
    uint32_t sampleRate = 0;
    ObjectType objectType = ObjectType::None;
    uint32_t averageBitrate = 0;
    std::span<const uint8_t> decoderSpecificInfo;  ///< From "esds".
    std::span<const uint8_t> elementaryStreamBox;  ///< The payload of "esds", whole.
    std::span<const uint8_t> amrConfig;            ///< The payload of "damr".
    std::span<const uint8_t> avcConfig;            ///< The payload of "avcC".
    PcmFormat pcm;                                 ///< Of a PCM entry.
    AspectRatio pixelAspect;                       ///< From "pasp"; 0:0 without one.

    bool IsPcm() const { return IsPcmEntry(format); }
};

/// Of a format that it does not know it reads nothing. `Unsupported` for a sound description of version 2 of another
/// entry than PCM, and `InvalidStream` for an audio or visual entry too short for its fields, which `damage` then
/// describes.
Status ReadSampleEntry(const Box& box, SampleEntry& entry, BoxDamage& damage);

}  // namespace qre::mp4
