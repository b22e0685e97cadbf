// Intel Quick Sync Video: H.264 encoding sessions of the Media SDK.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "platform/gpu/graphics.h"

namespace platform::gpu {
namespace qsv {

/// Negative for an error, positive for a warning.
using Status = int32_t;
inline constexpr Status kUnsupported = -3;
inline constexpr Status kAllocationFailed = -4;
inline constexpr Status kLockFailed = -7;
inline constexpr Status kMoreData = -10;
inline constexpr Status kDeviceFailed = -17;
inline constexpr Status kInExecution = 1;
inline constexpr Status kDeviceBusy = 2;

/// Implementations: that of each adapter in turn, that of any, and the flag that asks for Direct3D 11.
inline constexpr std::array<int32_t, 4> kAdapterImplementations = {2, 5, 6, 7};
inline constexpr int32_t kAnyHardware = 4;
inline constexpr int32_t kViaD3D11 = 0x300;

struct Version {
    int major = 0;
    int minor = 0;
};
inline constexpr Version kRequiredVersion = {1, 3};

enum class PictureStructure { Unknown = 0, Progressive = 1, TopFieldFirst = 2, BottomFieldFirst = 4 };
enum class RateControl { Vbr = 2, ConstantQp = 3 };
enum class TargetUsage { BestQuality = 1, Balanced = 4, BestSpeed = 7 };
enum class Switch { Unset = 0, On = 16, Off = 32 };
enum class BReferences { Unset = 0, Off = 1, Pyramid = 2 };

/// Of NV12 pictures.
struct FrameInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t cropWidth = 0;
    int32_t cropHeight = 0;
    PictureStructure structure = PictureStructure::Unknown;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    int32_t aspectWidth = 0;
    int32_t aspectHeight = 0;
};

struct CodingOptions {
    Switch cavlc = Switch::Unset;
    Switch accessUnitDelimiters = Switch::Unset;
    Switch pictureTimingSei = Switch::Unset;
};

struct CodingOptions2 {
    BReferences bReferences = BReferences::Unset;
    Switch repeatPps = Switch::Unset;
    Switch fixedFrameRate = Switch::Unset;
    int32_t disableDeblockingIdc = 0;
};

/// A zero leaves the choice to the driver. But for the frame rate, the driver keeps 16 bits of each number.
struct Params {
    bool inVideoMemory = false;
    FrameInfo frame;
    TargetUsage targetUsage = TargetUsage::Balanced;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t referenceFrames = 0;
    int32_t slices = 0;
    int32_t idrInterval = 0;
    int32_t gopSize = 0;
    int32_t gopReferenceDistance = 0;
    RateControl rateControl = RateControl::ConstantQp;
    int32_t targetKbps = 0;
    std::array<int32_t, 3> qp{};  ///< Of I, P and B pictures.
    std::optional<CodingOptions> options;
    std::optional<CodingOptions2> options2;
};

/// The bits of a memory type.
inline constexpr uint32_t kExternalFrame = 0x0002;
inline constexpr uint32_t kProcessorTarget = 0x0020;
inline constexpr uint32_t kSystemMemory = 0x0040;
inline constexpr uint32_t kForDecoder = 0x0200;
inline constexpr uint32_t kProcessorInput = 0x0400;
inline constexpr uint32_t kProcessorOutput = 0x0800;
inline constexpr uint32_t kWillRead = 0x1000;
inline constexpr uint32_t kWillWrite = 0x2000;

enum class SurfaceFormat { Nv12, Rgb4, Yuy2, P8, Other };

struct SurfaceRequest {
    uint32_t width = 0;
    uint32_t height = 0;
    SurfaceFormat format = SurfaceFormat::Nv12;
    uint32_t memoryType = 0;
    uint32_t count = 0;
};

using SurfaceId = Object*;

/// The first byte of each component: Y, U, V or B, G, R, A.
struct FrameData {
    std::array<uint8_t*, 4> components{};
    uint32_t pitch = 0;
};

/// Surfaces in video memory, for the application and for the driver.
class FrameAllocator : public Object {
public:
    virtual Status Alloc(const SurfaceRequest& request, std::vector<SurfaceId>& surfaces) = 0;
    virtual Status Lock(SurfaceId surface, FrameData& data) = 0;
    virtual Status Unlock(SurfaceId surface) = 0;
    virtual Texture& Handle(SurfaceId surface) = 0;
    virtual void Free(const std::vector<SurfaceId>& surfaces) = 0;
};

/// A picture in video memory (`id`) or in system memory (`data`). It must stay at its address while a session lives.
struct Surface {
    SurfaceId id = nullptr;
    FrameData data;
    uint64_t timeStamp = kNoTimeStamp;  ///< At 90 kHz.
};

/// The bits of a frame type; those of the second field are 8 places higher.
inline constexpr uint32_t kFrameI = 0x01;
inline constexpr uint32_t kFrameP = 0x02;
inline constexpr uint32_t kFrameB = 0x04;
inline constexpr uint32_t kFrameIdr = 0x80;

/// Where in the storage an access unit was written, and what it is.
struct AccessUnit {
    uint32_t offset = 0;
    uint32_t length = 0;
    uint32_t frameType = 0;
    uint64_t timeStamp = kNoTimeStamp;
    int64_t decodeTimeStamp = -1;
};

class Session : public Object {
public:
    virtual Status QueryImplementation(int32_t& implementation) = 0;
    virtual Status QueryVersion(Version& version) = 0;
    /// Both must outlive the session.
    virtual Status SetDevice(GraphicsDevice& device) = 0;
    virtual Status SetFrameAllocator(FrameAllocator& allocator) = 0;

    /// Offers the parameters. The session keeps them, as the driver has corrected them, for the calls below.
    virtual Status Query(const Params& params) = 0;
    virtual Status QuerySurfaces(SurfaceRequest& request) = 0;
    virtual Status Init() = 0;
    /// The room that an access unit needs, in units of 1000 bytes.
    virtual Status QueryBufferSize(int32_t& kilobytes) = 0;

    /// True while the encoder still needs the picture.
    virtual bool IsLocked(const Surface& surface) = 0;
    /// Submits a picture, or with null asks for one that was kept. `started` tells that an access unit is on its way
    /// into `storage`.
    virtual Status EncodeFrame(const Surface* surface, std::span<uint8_t> storage, bool& started) = 0;
    virtual Status Synchronize(uint32_t milliseconds, AccessUnit& unit) = 0;
};

}  // namespace qsv

class QuickSync : public Object {
public:
    /// Asks for `qsv::kRequiredVersion`.
    virtual qsv::Status OpenSession(int32_t implementation, std::unique_ptr<qsv::Session>& session) = 0;
};

/// Intel's dispatcher, for surfaces in system memory; null in a build without it.
QuickSync* QuickSyncDispatcher();

}  // namespace platform::gpu
