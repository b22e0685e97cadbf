// The MPEG-1 and MPEG-2 video decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "mpeg2video-dec". Takes `VideoDecoderParams`.
RefPtr<Codec> createMpeg2Decoder();

}  // namespace dazud::codecs
