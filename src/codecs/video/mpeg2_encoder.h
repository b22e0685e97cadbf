// The MPEG-1 and MPEG-2 video encoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "mpeg2video-enc". Takes `Mpeg2EncoderParams`.
RefPtr<Codec> createMpeg2Encoder();

}  // namespace dazud::codecs
