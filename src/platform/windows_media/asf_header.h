// The Header Object of an ASF file.
#pragma once

#include "platform/windows_media/asf_objects.h"

namespace platform::windows_media {

/// An item that every payload of a stream carries.
struct PayloadExtension {
    static constexpr uint16_t kVariableSize = 0xFFFF;

    Guid id;
    uint16_t size;
};

/// How an audio stream's objects are interleaved; not at all with a span of 1 or less.
struct AudioSpread {
    size_t span = 0;
    size_t packetLength = 0;
    size_t chunkLength = 0;
};

struct StreamConfig {
    uint16_t number = 0;
    MediaType type;
    AudioSpread spread;
    std::vector<PayloadExtension> extensions;
};

struct AsfHeader {
    uint32_t packetSize = 0;
    Ticks preroll{};                ///< What the file adds to every time.
    std::optional<Ticks> duration;  ///< A broadcast has none.
    std::vector<StreamConfig> streams;
    Attributes attributes;
};

/// From the object's body. Throws `UnrecognisedFile` or `ProtectedContent`; a damaged attribute only ends its list.
AsfHeader ParseAsfHeader(std::span<const uint8_t> body);

}  // namespace platform::windows_media
