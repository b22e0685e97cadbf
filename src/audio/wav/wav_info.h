// Metadata as the sub-chunks of a RIFF INFO list. Ten attributes have a place there; their values are UTF-8.
#pragma once

#include <span>
#include <vector>

#include "codecs/media/metadata.h"

namespace dazud::codecs {

/// Empty when no attribute has a place. The last sub-chunk is not padded.
std::vector<uint8_t> metadataToInfo(const Metadata& metadata);

/// Null when no sub-chunk has a value.
RefPtr<Metadata> infoToMetadata(std::span<const uint8_t> info);

}  // namespace dazud::codecs
