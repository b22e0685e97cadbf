// Vorbis comments to and from metadata. A picture travels as a FLAC picture block in base64.
#pragma once

#include <vorbis/codec.h>

#include "codecs/media/metadata.h"

namespace dazud::codecs {

/// Adds to `metadata`. Comments without a name or a value, and damaged pictures, are passed over.
void commentsToMetadata(const vorbis_comment& comments, Metadata& metadata);

void metadataToComments(const Metadata& metadata, vorbis_comment& comments);

}  // namespace dazud::codecs
