// Quick Sync's surfaces as Direct3D 11 textures, which the processor reaches through staging copies.
#pragma once

#include <list>

#include "hardware/device_error.h"
#include "platform/gpu/quick_sync.h"

namespace dazud::codecs {

/// Destruction frees the surfaces that are left.
class D3D11SurfaceAllocator final : public gpu::qsv::FrameAllocator {
public:
    using Status = gpu::qsv::Status;
    using SurfaceId = gpu::qsv::SurfaceId;

    explicit D3D11SurfaceAllocator(std::shared_ptr<gpu::GraphicsDevice> device) : device_(std::move(device)) {}

    gpu::GraphicsDevice& device() const { return *device_; }

    /// All requests for a decoder's external frames share one set of surfaces, until the last of them is freed.
    Status Alloc(const gpu::qsv::SurfaceRequest& request, std::vector<SurfaceId>& surfaces) override;
    Status Lock(SurfaceId id, gpu::qsv::FrameData& data) override;
    Status Unlock(SurfaceId id) override;
    gpu::Texture& Handle(SurfaceId id) override;
    void Free(const std::vector<SurfaceId>& surfaces) override;

private:
    struct Surface : gpu::Object {
        std::unique_ptr<gpu::Texture> texture;  // Null for a plain buffer, which needs no copy.
        std::unique_ptr<gpu::Texture> staging;
        gpu::TextureDescription description;
        uint32_t memoryType = 0;
    };

    struct Allocation {
        std::list<Surface> surfaces;
        std::vector<SurfaceId> ids;
        bool shared = false;
        int users = 1;
    };

    Status createSurfaces(const gpu::qsv::SurfaceRequest& request, Allocation& allocation);

    std::shared_ptr<gpu::GraphicsDevice> device_;
    gpu::Clock& clock_ = *gpu::InstalledServices().clock;
    std::list<Allocation> allocations_;
};

bool isD3D11Usable();

/// An allocator with a device on the adapter that the session runs on; null when there can be none.
std::unique_ptr<D3D11SurfaceAllocator> createHWDevice(gpu::qsv::Session& session);

}  // namespace dazud::codecs
