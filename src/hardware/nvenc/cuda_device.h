// The CUDA devices that have an encoder. Both functions throw `DeviceError`.
#pragma once

#include "hardware/device_error.h"
#include "platform/gpu/nvenc.h"

namespace dazud::codecs {

/// Starts the driver and counts all its devices.
int startCuda(gpu::Cuda& cuda);

struct CudaDevice {
    int handle = 0;
    std::shared_ptr<gpu::Object> context;  ///< Current on no thread.
};

CudaDevice openCudaDevice(gpu::Cuda& cuda, uint32_t ordinal);

}  // namespace dazud::codecs
