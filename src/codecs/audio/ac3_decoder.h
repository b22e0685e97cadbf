// The AC-3 decoder as a component.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "ac3-dec": to 16-bit PCM. An output described with one or two channels gets the Lt/Rt stereo downmix; one with
/// more gets the stream's own channels, LFE included, in speaker-mask order.
RefPtr<Codec> createAc3Decoder();

}  // namespace dazud::codecs
