// What the NVENC encoder asks of the driver.
#pragma once

#include "hardware/hardware_encoder.h"
#include "platform/gpu/nvenc.h"

namespace dazud::codecs {

enum class NvDeviceType : int32_t { DX9 = 0, DX11 = 1, CUDA = 2, DX10 = 3 };

struct NvEncoderSettings {
    NvDeviceType deviceType = NvDeviceType::CUDA;
    uint32_t deviceIndex = 0;
    gpu::nvenc::Config config;
};

/// Throws for a number of B frames that no encoder has.
NvEncoderSettings makeNvEncoderSettings(const EncodeJob& job);

}  // namespace dazud::codecs
