// The MPEG audio decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "mpeg-audio-dec": layers I to III, to 16-bit PCM.
RefPtr<Codec> createMp3Decoder();

}  // namespace dazud::codecs
