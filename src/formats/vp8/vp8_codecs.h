// VP8 to and from YUV420, through libvpx.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// Supplies its own buffers, and updates its output description when the picture size changes.
RefPtr<Codec> createVP8Decoder();
/// Takes `VP8EncoderParams`. It codes at libvpx's real-time deadline, at a fixed speed.
RefPtr<Codec> createVP8Encoder();

}  // namespace dazud::codecs
