/*
 * Pairs every device identifier that OpenVideo lists with the OpenCL GPU of the same device on
 * AMD's platform. The platform must first accept a GPU context and offer the encoder extension. A
 * step that fails throws a `DeviceError` with `AmdVceNotFound`, so the caller gets a complete,
 * non-empty list or an exception.
 */
#include "hardware/amd_openvideo/vce_devices.h"

#include <algorithm>

namespace dazud::codecs {
namespace {

using namespace gpu::ov;

void require(bool condition, const char* hint = "AMD VCE not found through OpenCL/OpenVideo") {
    if (!condition) throw DeviceError(CodecError::AmdVceNotFound, hint);
}

Handle findAmdPlatform(gpu::OpenCl& openCl) {
    std::vector<Platform> platforms;
    require(openCl.ListPlatforms(platforms) == 0);
    const auto amd = std::ranges::find(platforms, "Advanced Micro Devices, Inc.", &Platform::vendor);
    require(amd != platforms.end() && openCl.TryGpuContext(amd->handle) == 0);

    const auto canEncode = openCl.HasExtensionFunction(amd->handle, "clCreateVideoEncSessionAMD");
    // An empty optional means that the query failed, false that the driver answered and lacks the
    // function; the two get different hints.
    require(canEncode.has_value(), "Unable to query OpenCL for AMD OpenVideo extensions.");
    require(canEncode.value_or(false), "Graphics driver is incompatible with AMD OpenVideo.");
    return amd->handle;
}

}  // namespace

std::vector<VceDevice> findVceDevices(const gpu::Services& services) {
    if (!services.openCl) {
        throw DeviceError(CodecError::AmdVceNotFound,
                          "AMD VCE through OpenVideo is not available: the library has no binding to OpenCL and AMD's "
                          "OpenVideo extension on this platform, so it looked for none.");
    }
    if (!services.openVideo) throw DeviceError(CodecError::AmdVceNotFound, "Failed to load OpenVideo");
    const Handle platform = findAmdPlatform(*services.openCl);

    std::vector<uint32_t> identifiers;
    std::vector<Handle> gpus;
    require(services.openVideo->ListDevices(identifiers) && !identifiers.empty());
    require(services.openCl->ListGpus(platform, gpus) == 0);

    std::vector<VceDevice> devices;
    for (const uint32_t identifier : identifiers) {
        // Identifiers have 32 bits, so a handle is compared by its low 32 bits only. One
        // identifier without a GPU discards the whole list, including the pairs already made.
        const auto match = std::ranges::find(gpus, identifier, [](Handle gpu) { return static_cast<uint32_t>(gpu); });
        require(match != gpus.end());
        devices.push_back({platform, *match, identifier});
    }
    return devices;
}

}  // namespace dazud::codecs
