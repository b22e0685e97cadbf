// The AAC encoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "aac-enc": AAC-LC, with `AacEncoderParams`. The output's subtype chooses ADIF or raw frames; any other gives ADTS. A
/// bit rate that the frames could not hold is lowered.
RefPtr<Codec> createAacEncoder();

}  // namespace dazud::codecs
