// The sample entry that the MP4 writer gives a track (ISO/IEC 14496-12, -14 and -15).
#pragma once

#include "core/base/stream_info.h"
#include "core/containers/mp4/object_type.h"
#include "formats/mp4/box_writer.h"

namespace dazud::codecs::mp4 {

using qre::mp4::ObjectType;

struct SampleEntry {
    /// "mp4a", "mp4v", "avc1" and "hev1".
    enum class Kind { Audio, Video, Avc, Hevc };

    Kind kind = Kind::Audio;
    ObjectType objectType = ObjectType::None;  ///< For the two kinds that have an "esds" box.
    Bytes decoderConfig;                       ///< The decoder-specific information, or the configuration record.
    qre::AudioStreamInfo audio;
    qre::VideoStreamInfo video;

    bool isAudio() const { return kind == Kind::Audio; }
};

void writeSampleEntry(BoxWriter& out, const SampleEntry& entry);

/// ISO/IEC 14496-1, 8.3.3: a tag and a length, always in four bytes.
void writeDescriptorHeader(BoxWriter& out, uint8_t tag, size_t length);

}  // namespace dazud::codecs::mp4
