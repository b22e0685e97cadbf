// The type of a file as its name tells it. Types are never guessed from content.
#pragma once

#include <kestrune/cxx/media_types.h>

#include "foundation/error_info.h"

#include <string_view>

namespace dazud::kestrune {

struct FileType {
    codecs::StreamType type = codecs::StreamType::Unknown;
    codecs::StreamSubType subType = codecs::StreamSubType::Unknown;
};

/// By the extension of `fileName`, whatever its case; unknown when it has none that is listed.
FileType streamTypeFromFileExtension(std::u16string_view fileName);

/// "Unsupported format/operation" for `fileName`, whose extension names no container that is read (`reading`) or
/// written; the hint names the file and lists, in lower case, the extensions of the types that `handled` accepts.
ErrorInfo unknownExtensionError(std::u16string_view fileName, bool reading, bool (*handled)(codecs::StreamType));

}  // namespace dazud::kestrune
