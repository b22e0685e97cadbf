// NVIDIA's CUDA driver and NVENC encoder. Every call answers a status, 0 for success.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/services.h"

namespace platform::gpu {
namespace nvenc {

using Status = int32_t;
inline constexpr Status kInvalidParameter = 8;
inline constexpr Status kLibraryMissing = 10;
inline constexpr Status kNeedMoreInput = 17;

struct ComputeCapability {
    int major = 0;
    int minor = 0;

    bool HasEncoder() const { return major >= 3; }
};

enum class Codec { H264, Hevc };
enum class Profile { Automatic, H264Baseline, H264Main, H264High, H264High444, HevcMain };
enum class RateControl { ConstantQp = 0, Vbr = 1, Cbr = 2, VbrMinimumQp = 4 };
enum class EntropyCoding { Automatic, Cabac, Cavlc };
enum class AdaptiveTransform { Automatic, Disabled, Enabled };
enum class PictureStructure { Frame = 1, TopFieldFirst = 2, BottomFieldFirst = 3 };
enum class PictureType { P, B, I, Idr, BI, Other };
inline constexpr int32_t kInfiniteGop = -1;

struct H264Config {
    EntropyCoding entropyCoding = EntropyCoding::Automatic;
    AdaptiveTransform adaptiveTransform = AdaptiveTransform::Automatic;
    int32_t disableDeblockingIdc = 0;
    int32_t maxReferenceFrames = 0;
    bool accessUnitDelimiters = false;
    int32_t slices = 0;  ///< 0 or less: as the preset has it.
};

/// What is changed in the default preset. The encoder is asynchronous, chooses the picture types, and codes 4:2:0
/// with quarter-sample vectors.
struct Config {
    Codec codec = Codec::H264;
    Profile profile = Profile::Automatic;
    int32_t level = 0;
    int32_t tier = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t aspectWidth = 0;
    int32_t aspectHeight = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    PictureStructure structure = PictureStructure::Frame;
    int32_t gopLength = kInfiniteGop;  ///< Also the distance of IDR pictures.
    int32_t frameIntervalP = 1;
    RateControl rateControl = RateControl::ConstantQp;
    int32_t bitrate = 0;  ///< Both the average and the maximum.
    int32_t qpI = 0;
    int32_t qpP = 0;
    int32_t qpB = 0;
    H264Config h264;
};

/// An NV12 picture.
class InputBuffer : public Object {
public:
    virtual Status Lock(Mapping& mapping) = 0;
    virtual Status Unlock() = 0;
};

/// Times are in units of 100 ns.
struct AccessUnit {
    std::span<const uint8_t> bytes;
    PictureType type = PictureType::Other;
    uint64_t timeStamp = 0;
    uint64_t duration = 0;
};

class BitstreamBuffer : public Object {
public:
    virtual Status Lock(AccessUnit& unit) = 0;
    virtual void Unlock() = 0;
};

class CompletionEvent : public Object {
public:
    /// False if the time ran out first.
    virtual bool Wait(std::optional<std::chrono::milliseconds> limit) = 0;
};

/// All that one picture in flight needs.
struct IoBuffer {
    std::unique_ptr<InputBuffer> input;
    std::unique_ptr<BitstreamBuffer> bitstream;
    std::unique_ptr<CompletionEvent> done;
};

/// It must outlive the buffers and events that it makes.
class Session : public Object {
public:
    virtual Status ListCodecs(std::vector<Codec>& codecs) = 0;
    virtual Status Initialize(const Config& config) = 0;
    virtual Status CreateInputBuffer(int32_t width, int32_t height, std::unique_ptr<InputBuffer>& buffer) = 0;
    virtual Status CreateBitstreamBuffer(uint32_t size, std::unique_ptr<BitstreamBuffer>& buffer) = 0;
    virtual Status RegisterEvent(std::unique_ptr<CompletionEvent>& event) = 0;
    virtual Status EncodePicture(IoBuffer& buffer, uint64_t timeStamp, PictureStructure structure) = 0;
    /// `done` is signalled when every picture is finished.
    virtual Status EndStream(CompletionEvent& done) = 0;
};

}  // namespace nvenc

class Cuda : public Object {
public:
    virtual nvenc::Status Init() = 0;
    virtual nvenc::Status CountDevices(int& count) = 0;
    virtual nvenc::Status GetDevice(uint32_t ordinal, int& device) = 0;
    virtual nvenc::Status GetName(int device, std::string& name) = 0;
    virtual nvenc::Status GetComputeCapability(int device, nvenc::ComputeCapability& capability) = 0;
    /// The new context is current on this thread until `PopContext`.
    virtual nvenc::Status CreateContext(int device, std::shared_ptr<Object>& context) = 0;
    virtual nvenc::Status PopContext() = 0;
};

class Nvenc : public Object {
public:
    /// `device` is a CUDA context or a `GraphicsDevice`, and must outlive the session.
    virtual nvenc::Status OpenSession(Object* device, std::unique_ptr<nvenc::Session>& session) = 0;
};

}  // namespace platform::gpu
