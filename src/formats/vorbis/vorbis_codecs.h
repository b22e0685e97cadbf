// Vorbis to and from 16-bit PCM, through libvorbis. The three header packets travel as the first three samples.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

RefPtr<Codec> createVorbisDecoder();
/// Takes `VorbisEncoderParams`, and writes its metadata as comments. A packet's start time is that of its granule
/// position, which is where it ends. The first empty input ends the stream for good.
RefPtr<Codec> createVorbisEncoder();

}  // namespace dazud::codecs
