// The VC-1 decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "vc1-dec". Takes `VideoDecoderParams`.
RefPtr<Codec> createVC1Decoder();

}  // namespace dazud::codecs
