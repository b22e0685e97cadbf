// The AAC decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "aac-dec". Input of subtype `AAC_MP4` needs `AudioDecoderParams` with its AudioSpecificConfig. SBR that the
/// configuration does not announce is decoded at the core's rate, and parametric stereo as mono.
RefPtr<Codec> createAacDecoder();

}  // namespace dazud::codecs
