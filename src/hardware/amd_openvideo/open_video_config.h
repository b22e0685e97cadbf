// What the OpenVideo encoder asks of the driver.
#pragma once

#include "hardware/hardware_encoder.h"
#include "platform/gpu/open_video.h"

namespace dazud::codecs {

/// `params` may be null.
gpu::ov::Config makeAmdEncoderConfig(const VideoStreamInfo& output, const H264EncoderParams* params);

}  // namespace dazud::codecs
