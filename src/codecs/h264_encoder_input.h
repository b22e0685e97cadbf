// What every H.264 encoder, in software or hardware, asks of its input before it does anything else.
#pragma once

#include <kestrune/cxx/codec.h>

#include "codecs/media/stream_info.h"
#include "foundation/error_info.h"

namespace dazud::codecs {

/// Fills in what is unset: progressive, uncompressed, 30 frames a second. Negative sizes and ratios become 0.
void setDefaultVideoStreamInfo(VideoStreamInfo& info);

/// False, with "Invalid parameter" and the reason as hint in `error`, for a stream that cannot be encoded. The caller
/// adds its name as the block. `params` may be null, and count only if they are `H264EncoderParams`.
[[nodiscard]] bool checkH264EncoderInput(const VideoStreamInfo& info, const CodecParams* params, ErrorInfo& error);

}  // namespace dazud::codecs
