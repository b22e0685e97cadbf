// The H.261 and H.263 codecs and the Motion JPEG decoder as components.
#pragma once

#include "codecs/codec.h"

namespace dazud::codecs {

/// "h261-dec", "h263-dec" and "mjpeg-dec".
RefPtr<Codec> createH261Decoder();
RefPtr<Codec> createH263Decoder();
RefPtr<Codec> createMjpegDecoder();

}  // namespace dazud::codecs
