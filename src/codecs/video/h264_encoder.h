// The software H.264 encoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "h264-enc". Takes `H264EncoderParams`.
RefPtr<Codec> createH264Encoder();

}  // namespace dazud::codecs
