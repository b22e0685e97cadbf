// AMD's Media Foundation encoder, set up for one stream.
#pragma once

#include "hardware/hardware_encoder.h"
#include "platform/gpu/media_foundation.h"

namespace dazud::codecs {

/// A transform that is ready to start, with all that must outlive it.
struct ConfiguredTransform {
    std::unique_ptr<gpu::Object> service;
    std::unique_ptr<gpu::Object> deviceManager;
    std::unique_ptr<gpu::mf::Transform> transform;
    gpu::mf::InterlaceMode interlaceMode = gpu::mf::InterlaceMode::Progressive;
};

/// Throws `DeviceError`.
ConfiguredTransform createEncoderTransform(const EncodeJob& job);

/// Throws "Unknown failure" with the result and the system's text for it.
[[noreturn]] void throwComError(gpu::HResult result);

inline void checkCom(gpu::HResult result) {
    if (result < 0) throwComError(result);
}

}  // namespace dazud::codecs
