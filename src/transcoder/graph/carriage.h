// Which codecs each container that the library writes can carry.
#pragma once

#include <optional>
#include <string>

#include "codecs/media/stream_info.h"
#include "foundation/nullable_string.h"

namespace dazud::kestrune {

/// Why a file of `container` (in `form`, such as 192-byte transport packets) cannot carry a stream of `stream`'s type:
/// a hint that names the codec, the container, the file (`fileName`, if any) and a preset that makes such a file from
/// it. None when it can, and for the containers whose writers judge their streams alone.
std::optional<std::string> carriageRefusal(codecs::StreamType container, codecs::StreamSubType form,
                                           const codecs::StreamInfo& stream, const NullableString& fileName);

}  // namespace dazud::kestrune
