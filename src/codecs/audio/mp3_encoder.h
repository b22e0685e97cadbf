// The MPEG audio encoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "mpeg-audio-enc", with `MpegAudioEncoderParams`. The output's subtype chooses the layer, by default III. Each output
/// sample is a whole frame; with metadata, an ID3v2 tag comes first.
RefPtr<Codec> createMp3Encoder();

}  // namespace dazud::codecs
