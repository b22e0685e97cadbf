// The MPEG-4 Visual decoder and encoder as components.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "mpeg4visual-dec". Takes `VideoDecoderParams`.
RefPtr<Codec> createMpeg4Decoder();
/// "mpeg4visual-enc". The streams' descriptions are all its settings.
RefPtr<Codec> createMpeg4Encoder();

}  // namespace dazud::codecs
