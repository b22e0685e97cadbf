// The AMD devices that encode through OpenVideo.
#pragma once

#include "hardware/device_error.h"
#include "platform/gpu/open_video.h"

namespace dazud::codecs {

struct VceDevice {
    gpu::ov::Handle platform = 0;
    gpu::ov::Handle openClDevice = 0;
    uint32_t identifier = 0;  ///< OpenVideo's.
};

/// At least one device; else throws "AMD VCE not found" with the reason.
std::vector<VceDevice> findVceDevices(const gpu::Services& services);

}  // namespace dazud::codecs
