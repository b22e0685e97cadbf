// The choice of a graphics adapter, and a device on it.
#pragma once

#include <optional>

#include "hardware/device_error.h"
#include "platform/gpu/graphics.h"

namespace dazud::codecs {

/// The adapter at `index` among all, or among those of one vendor.
struct AdapterChoice {
    uint32_t index = 0;
    std::optional<uint32_t> pciVendor;
};

/// A device, or else how far the attempt got.
struct DeviceAttempt {
    enum class Stage { Libraries, Adapters, Choice, Device };

    std::shared_ptr<gpu::GraphicsDevice> device;
    Stage failedAt = Stage::Libraries;
    gpu::HResult result = gpu::kFail;
};

/// The file name of the first library that `api` needs and the machine lacks; null when it has them all.
const char* findMissingLibrary(gpu::GraphicsApi api);

/// True where the system can encode from Direct3D 11 devices.
bool encodesFromD3D11();

DeviceAttempt createGraphicsDevice(gpu::GraphicsApi api, AdapterChoice choice);

}  // namespace dazud::codecs
