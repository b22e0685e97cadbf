// Graphics adapters, devices and textures, in the manner of Direct3D.
#pragma once

#include <memory>

#include "platform/gpu/services.h"

namespace platform::gpu {

/// Negative for a failure.
using HResult = int32_t;
inline constexpr HResult kOk = 0;
inline constexpr auto kNotImplemented = static_cast<HResult>(0x80004001);
inline constexpr auto kNoInterface = static_cast<HResult>(0x80004002);
inline constexpr auto kFail = static_cast<HResult>(0x80004005);
inline constexpr auto kStillDrawing = static_cast<HResult>(0x887A000A);

enum class GraphicsLibrary { D3D9, D3D10, D3D11, Dxgi, Dxva2 };
enum class GraphicsApi { D3D9, D3D9Ex, D3D10, D3D11 };
enum class TextureFormat { Bgra = 87, Nv12 = 103, Yuy2 = 107, P8 = 113 };

/// Only staging textures can be mapped. A staging texture of format `P8` is a plain buffer.
enum class TextureUse { Decoder, RenderTarget, Staging };

struct TextureDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    TextureFormat format = TextureFormat::Nv12;
    TextureUse use = TextureUse::Decoder;
};

class Texture : public Object {
public:
    /// Answers `kStillDrawing` rather than wait for the device.
    virtual HResult Map(Mapping& mapping) = 0;
    virtual void Unmap() = 0;
    virtual void CopyFrom(const Texture& source) = 0;
};

class GraphicsDevice : public Object {
public:
    /// Lets several threads use the device.
    virtual HResult ProtectFromThreads() = 0;
    virtual HResult CreateTexture(const TextureDescription& description, std::unique_ptr<Texture>& texture) = 0;
};

/// The adapters as one version of the interface sees them.
class Adapters : public Object {
public:
    /// Fails for an index past the last adapter.
    virtual HResult Describe(uint32_t adapter, uint32_t& pciVendor) = 0;
    virtual HResult CreateDevice(uint32_t adapter, std::shared_ptr<GraphicsDevice>& device) = 0;
};

class Graphics : public Object {
public:
    virtual bool Has(GraphicsLibrary library) = 0;
    /// True where the system can encode from Direct3D 11 devices: Windows 6.2 and later.
    virtual bool EncodesFromD3D11() = 0;
    virtual HResult OpenAdapters(GraphicsApi api, std::unique_ptr<Adapters>& adapters) = 0;
};

}  // namespace platform::gpu
