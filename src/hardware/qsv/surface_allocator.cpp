/*
 * Gives Quick Sync its surfaces as Direct3D 11 textures, each paired with a staging texture that
 * the processor can map. Lock maps the staging side and Unlock unmaps it; the memory type flags of
 * the request decide whether pixels are copied before and after. Surface ids are pointers into
 * lists that allocations_ owns, valid until the last user calls Free.
 */
#include "hardware/qsv/surface_allocator.h"

#include <algorithm>

#include "hardware/device_wait.h"
#include "hardware/graphics_device.h"

namespace dazud::codecs {

using namespace gpu::qsv;
using gpu::TextureFormat;
using gpu::TextureUse;

namespace {

// The copy into the staging texture has usually finished by the second question.
constexpr std::chrono::milliseconds kDrawingPause(1);

std::optional<TextureFormat> toTextureFormat(SurfaceFormat format) {
    switch (format) {
        case SurfaceFormat::Nv12: return TextureFormat::Nv12;
        case SurfaceFormat::Rgb4: return TextureFormat::Bgra;
        case SurfaceFormat::Yuy2: return TextureFormat::Yuy2;
        case SurfaceFormat::P8: return TextureFormat::P8;
        default: return std::nullopt;
    }
}

TextureUse useOf(const SurfaceRequest& request) {
    const bool isRgbInput = (request.memoryType & kProcessorInput) && request.format == SurfaceFormat::Rgb4;
    const bool isOutput = request.memoryType & (kProcessorOutput | kProcessorTarget);
    return isRgbInput || isOutput ? TextureUse::RenderTarget : TextureUse::Decoder;
}

FrameData locateComponents(const gpu::TextureDescription& description, gpu::Mapping mapping) {
    uint8_t* base = mapping.data;
    switch (description.format) {
        case TextureFormat::Nv12: {
            // The chroma plane starts after `height` rows of the mapped pitch, which can exceed
            // the width: 1088 rows of 2048 bytes put it at 2228224.
            uint8_t* chroma = base + size_t{description.height} * mapping.pitch;
            return {{base, chroma, chroma + 1}, mapping.pitch};
        }
        case TextureFormat::Bgra: return {{base, base + 1, base + 2, base + 3}, mapping.pitch};
        // The bytes run Y, U, Y, V, so V lies at offset 3.
        case TextureFormat::Yuy2: return {{base, base + 1, base + 3}, mapping.pitch};
        default: return {{base}, mapping.pitch};
    }
}

}  // namespace

Status D3D11SurfaceAllocator::Alloc(const SurfaceRequest& request, std::vector<SurfaceId>& surfaces) {
    if (request.memoryType & kSystemMemory) return kUnsupported;

    Allocation allocation{.shared = (request.memoryType & kExternalFrame) && (request.memoryType & kForDecoder)};
    // At most one shared allocation exists, since a later request of that kind joins the one found
    // here and only adds a user.
    const auto shared = std::ranges::find_if(allocations_, &Allocation::shared);
    if (allocation.shared && shared != allocations_.end()) {
        surfaces = shared->ids;
        ++shared->users;
        return 0;
    }

    // On failure the local allocation goes out of scope and takes the surfaces made so far with
    // it.
    if (const Status status = createSurfaces(request, allocation); status != 0) return status;
    surfaces = allocation.ids;
    // Moving a list keeps its elements in place, so the ids handed out stay valid.
    allocations_.push_back(std::move(allocation));
    return 0;
}

Status D3D11SurfaceAllocator::createSurfaces(const SurfaceRequest& request, Allocation& allocation) {
    const auto format = toTextureFormat(request.format);
    if (!format) return kUnsupported;
    const bool isBuffer = format == TextureFormat::P8;
    if (isBuffer && request.count == 0) return kAllocationFailed;

    const gpu::TextureDescription onDevice{request.width, request.height, *format, useOf(request)};
    const gpu::TextureDescription staging{request.width, request.height, *format, TextureUse::Staging};
    for (uint32_t i = 0; i < request.count; ++i) {
        Surface& surface = allocation.surfaces.emplace_back();
        surface.description = staging;
        surface.memoryType = request.memoryType;
        // A P8 buffer gets only the staging texture, and the missing device texture is what later
        // tells Lock and Unlock not to copy.
        if (!isBuffer && device_->CreateTexture(onDevice, surface.texture) < 0) return kAllocationFailed;
        if (device_->CreateTexture(staging, surface.staging) < 0) return kAllocationFailed;
        allocation.ids.push_back(&surface);
    }
    return 0;
}

Status D3D11SurfaceAllocator::Lock(SurfaceId id, FrameData& data) {
    auto& surface = static_cast<Surface&>(*id);
    // Skipped unless the processor will read: a surface that is only written needs no old pixels.
    if (surface.texture && (surface.memoryType & kWillRead)) surface.staging->CopyFrom(*surface.texture);

    gpu::Mapping mapping;
    gpu::HResult result = surface.staging->Map(mapping);
    // The copy runs on the device, and Map reports kStillDrawing until it is done.
    if (surface.texture && result == gpu::kStillDrawing) {
        // A device that is still drawing after a minute is hung, and the lock fails.
        pollDevice(clock_, kDrawingPause, [&] {
            result = surface.staging->Map(mapping);
            return result != gpu::kStillDrawing;
        });
    }
    if (result < 0) return kLockFailed;
    data = locateComponents(surface.description, mapping);
    return 0;
}

Status D3D11SurfaceAllocator::Unlock(SurfaceId id) {
    auto& surface = static_cast<Surface&>(*id);
    // Direct3D cannot copy from a resource that is still mapped, so Unmap comes first.
    surface.staging->Unmap();
    if (surface.texture && (surface.memoryType & kWillWrite)) surface.texture->CopyFrom(*surface.staging);
    return 0;
}

gpu::Texture& D3D11SurfaceAllocator::Handle(SurfaceId id) {
    auto& surface = static_cast<Surface&>(*id);
    return surface.texture ? *surface.texture : *surface.staging;
}

// Needs the same ids in the same order as Alloc gave; an unknown list is ignored. Two shared
// requests need two calls before the surfaces go.
void D3D11SurfaceAllocator::Free(const std::vector<SurfaceId>& surfaces) {
    const auto allocation = std::ranges::find(allocations_, surfaces, &Allocation::ids);
    if (allocation != allocations_.end() && --allocation->users == 0) allocations_.erase(allocation);
}

bool isD3D11Usable() {
    return encodesFromD3D11() && !findMissingLibrary(gpu::GraphicsApi::D3D11);
}

std::unique_ptr<D3D11SurfaceAllocator> createHWDevice(Session& session) {
    int32_t implementation = 0;
    session.QueryImplementation(implementation);  // If it cannot say, the first adapter serves.
    // The low byte names the adapter, without the flags for the interface; its place in the table
    // is the adapter's number.
    const auto position = std::ranges::find(kAdapterImplementations, implementation & 0xFF);
    const auto adapter = position == kAdapterImplementations.end() ? 0 : position - kAdapterImplementations.begin();

    const auto device = createGraphicsDevice(gpu::GraphicsApi::D3D11, {static_cast<uint32_t>(adapter)}).device;
    if (!device || device->ProtectFromThreads() < 0) return nullptr;
    return std::make_unique<D3D11SurfaceAllocator>(device);
}

}  // namespace dazud::codecs
