// The type of a file as its name tells it. Types are never guessed from content.
#pragma once

#include <kestrune/cxx/media_types.h>

#include <string_view>

namespace dazud::kestrune {

struct FileType {
    codecs::StreamType type = codecs::StreamType::Unknown;
    codecs::StreamSubType subType = codecs::StreamSubType::Unknown;
};

/// By the extension of `fileName`, whatever its case; unknown when it has none that is listed.
FileType streamTypeFromFileExtension(std::u16string_view fileName);

}  // namespace dazud::kestrune
