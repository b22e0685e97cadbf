// The AC-3 decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "ac3-dec": to 16-bit stereo PCM, by the Lt/Rt downmix.
RefPtr<Codec> createAc3Decoder();

}  // namespace dazud::codecs
