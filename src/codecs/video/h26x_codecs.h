// The H.261 and H.263 codecs and the Motion JPEG decoder as components.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "h261-dec", "h263-dec" and "mjpeg-dec".
RefPtr<Codec> createH261Decoder();
RefPtr<Codec> createH263Decoder();
RefPtr<Codec> createMjpegDecoder();

/// "h261-enc" and "h263-enc".
RefPtr<Codec> createH261Encoder();
RefPtr<Codec> createH263Encoder();

}  // namespace dazud::codecs
