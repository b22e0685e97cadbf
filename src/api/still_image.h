// Decoding one image file in one go, for probing and for overlays.
#pragma once

#include "codecs/media/media_buffer.h"
#include "codecs/media/metadata.h"
#include "codecs/media/stream_info.h"

namespace dazud::kestrune {

struct StillImage {
    RefPtr<codecs::MediaBuffer> pixels;
    RefPtr<codecs::VideoStreamInfo> format;
    RefPtr<codecs::Metadata> metadata;  ///< May be null.
};

/// Leaves `file` unchanged. Throws the decoder's error as a `Failure`.
StillImage decodeStillImage(const codecs::MediaBuffer* file);

}  // namespace dazud::kestrune
