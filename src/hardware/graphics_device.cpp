/*
 * Creates a graphics device in stages: check the libraries, open the adapters, choose one, create
 * the device. The first stage that fails ends the attempt and is named in `failedAt`. For an API
 * in the table, the library check also fails when there is no graphics service, so it must come
 * before the service is dereferenced.
 */
#include "hardware/graphics_device.h"

namespace dazud::codecs {
namespace {

using gpu::GraphicsApi;
using gpu::GraphicsLibrary;

struct Requirement {
    GraphicsApi api;
    GraphicsLibrary library;
    const char* fileName;
};

// An API may have several rows, and the first missing one is reported. An API without a row counts
// as lacking nothing.
constexpr Requirement kRequirements[] = {
    {GraphicsApi::D3D9, GraphicsLibrary::D3D9, "d3d9.dll"},
    {GraphicsApi::D3D9Ex, GraphicsLibrary::D3D9, "d3d9.dll"},
    {GraphicsApi::D3D9Ex, GraphicsLibrary::Dxva2, "dxva2.dll"},
    {GraphicsApi::D3D10, GraphicsLibrary::D3D10, "d3d10.dll"},
    {GraphicsApi::D3D10, GraphicsLibrary::Dxgi, "dxgi.dll"},
    {GraphicsApi::D3D11, GraphicsLibrary::D3D11, "d3d11.dll"},
    {GraphicsApi::D3D11, GraphicsLibrary::Dxgi, "dxgi.dll"},
};

std::optional<uint32_t> chooseAdapter(gpu::Adapters& adapters, AdapterChoice choice) {
    uint32_t passed = 0;
    for (uint32_t adapter = 0, vendor = 0; adapters.Describe(adapter, vendor) >= 0; ++adapter) {
        // Without a wanted vendor, the adapter's own is compared with itself and matches. `passed`
        // grows only on a match, so the index counts within the vendor: for vendors A, B, B, index
        // 1 of B is adapter 2.
        if (choice.pciVendor.value_or(vendor) == vendor && passed++ == choice.index) return adapter;
    }
    return std::nullopt;
}

}  // namespace

const char* findMissingLibrary(GraphicsApi api) {
    gpu::Graphics* graphics = gpu::InstalledServices().graphics;
    for (const Requirement& needed : kRequirements) {
        if (needed.api == api && !(graphics && graphics->Has(needed.library))) return needed.fileName;
    }
    return nullptr;
}

bool encodesFromD3D11() {
    gpu::Graphics* graphics = gpu::InstalledServices().graphics;
    return graphics && graphics->EncodesFromD3D11();
}

DeviceAttempt createGraphicsDevice(GraphicsApi api, AdapterChoice choice) {
    using enum DeviceAttempt::Stage;
    if (findMissingLibrary(api)) return {.failedAt = Libraries};

    std::unique_ptr<gpu::Adapters> adapters;
    const gpu::HResult opened = gpu::InstalledServices().graphics->OpenAdapters(api, adapters);
    if (opened < 0) return {.failedAt = Adapters, .result = opened};

    const auto adapter = chooseAdapter(*adapters, choice);
    if (!adapter) return {.failedAt = Choice};

    // `failedAt` stays `Device` on success too, so it has a meaning only when `device` is null.
    DeviceAttempt attempt{.failedAt = Device};
    attempt.result = adapters->CreateDevice(*adapter, attempt.device);
    return attempt;
}

}  // namespace dazud::codecs
