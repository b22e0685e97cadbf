// The H.264 decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "h264-dec". Takes `H264DecoderParams`.
RefPtr<Codec> createH264Decoder();

}  // namespace dazud::codecs
