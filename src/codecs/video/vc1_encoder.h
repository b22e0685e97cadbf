// The VC-1 encoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "vc1-enc". Takes no parameters.
RefPtr<Codec> createVc1Encoder();

}  // namespace dazud::codecs
