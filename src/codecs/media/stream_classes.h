// The groups into which stream types and colour formats fall.
#pragma once

#include <kestrune/cxx/media_types.h>

namespace dazud::codecs {

/// Linear PCM or uncompressed video.
constexpr bool isUncompressed(StreamType type) {
    return type == StreamType::LPCM || type == StreamType::UncompressedVideo;
}

/// The containers that can be demultiplexed into several streams: neither bare PES packets nor FLV.
constexpr bool isContainerStreamType(StreamType type) {
    return type >= StreamType::AVI && type <= StreamType::WebM && type != StreamType::MPEG_PES &&
           type != StreamType::FLV;
}

/// The whole range of values that is set aside for still images.
constexpr bool isImageStreamType(StreamType type) {
    constexpr StreamType kLastImageType{0x4FFE};
    return type >= StreamType::BMP && type <= kLastImageType;
}

/// Whole packets of a transport stream.
constexpr bool isPacketStreamType(StreamType type) {
    return type == StreamType::MPEG_PSI_PACKETS || type == StreamType::MPEG_TS_PACKETS;
}

/// G.711 and G.726, whose descriptions give the size of a code word as their bits per sample.
constexpr bool isSpeechStreamType(StreamType type) {
    return type == StreamType::ALAW_PCM || type == StreamType::MULAW_PCM || type == StreamType::G726_ADPCM;
}

/// The formats whose rows may run from the bottom up.
constexpr bool isRgbColorFormat(ColorFormat format) {
    return (format >= ColorFormat::BGR32 && format <= ColorFormat::BGR444) || format == ColorFormat::BGRA32;
}

}  // namespace dazud::codecs
