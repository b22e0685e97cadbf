// The asynchronous H.264 encoder transforms of Media Foundation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/graphics.h"

namespace platform::gpu {
namespace mf {

/// What `ProcessOutput` answers when the output type must be set again.
inline constexpr auto kStreamChange = static_cast<HResult>(0xC00D6D61);

enum class EncoderClass { Other, Intel, Amd };
enum class Subtype { Nv12, H264 };
enum class InterlaceMode { Progressive = 2, UpperFieldFirst = 3, LowerFieldFirst = 4 };
enum class PictureType { Idr, P, B, Other };

/// NV12 samples are independent and of one size, with rows of `width` bytes.
struct VideoType {
    Subtype subtype = Subtype::Nv12;
    InterlaceMode interlaceMode = InterlaceMode::Progressive;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rateNumerator = 0;
    int32_t rateDenominator = 0;
    int32_t aspectWidth = 0;  ///< Of a pixel.
    int32_t aspectHeight = 0;
    std::optional<int32_t> averageBitrate;
    std::optional<int32_t> profile;
};

struct Sample {
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> time;  ///< In units of 100 ns.
    InterlaceMode interlaceMode = InterlaceMode::Progressive;
    std::optional<PictureType> pictureType;
};

struct Attributes {
    bool asynchronous = false;
    bool d3d9Aware = false;
    bool d3d11Aware = false;
};

enum class Property {
    GopSize,
    LowLatency,
    MaxReferenceFrames,
    Cabac,
    Quality,
    RateControlMode,
    MaxBitrate,
    MeanBitrate,
    QualityVersusSpeed,
    TemporalLayers,
    BPictures,
};
enum RateControlMode : uint32_t { kCbr = 0, kPeakConstrainedVbr = 1, kQuality = 3 };

enum class Message { StartOfStream, EndOfStream, Drain, Flush };
enum class EventType { NeedInput, HaveOutput, DrainComplete, Error, Other };

struct Event {
    EventType type = EventType::Other;
    HResult status = kOk;
};

/// Used by one thread at a time, but for `Interrupt`.
class Transform : public Object {
public:
    virtual HResult GetAttributes(Attributes& attributes) = 0;
    virtual HResult UnlockAsynchronous() = 0;
    /// `manager` must outlive the transform.
    virtual HResult SetDeviceManager(Object& manager) = 0;
    /// Fails for a property or a value that the transform does not support. A truth value is 0 or 1.
    virtual HResult SetProperty(Property property, uint32_t value) = 0;
    virtual HResult SetOutputType(uint32_t stream, const VideoType& type) = 0;
    virtual HResult SetInputType(const VideoType& type) = 0;
    virtual HResult ProvidesSamples(bool& provides) = 0;
    virtual HResult CountOutputStreams(uint32_t& count) = 0;
    /// Fills the array, or answers `kNotImplemented`.
    virtual HResult GetOutputStreams(std::vector<uint32_t>& streams) = 0;
    virtual HResult GetPreferredOutputType(uint32_t stream, VideoType& type) = 0;

    virtual HResult ProcessMessage(Message message) = 0;
    /// Waits for the next event.
    virtual HResult GetEvent(Event& event) = 0;
    /// Makes the current and every later `GetEvent` fail.
    virtual void Interrupt() = 0;
    virtual HResult ProcessInput(Sample sample) = 0;
    virtual HResult ProcessOutput(Sample& sample) = 0;
};

}  // namespace mf

class MediaFoundation : public Object {
public:
    /// The service runs while `use` lives.
    virtual HResult Startup(std::unique_ptr<Object>& use) = 0;
    /// Lets the calling thread use transforms while the result, which may be null, lives.
    virtual std::unique_ptr<Object> EnterThread() = 0;
    virtual HResult ListHardwareEncoders(std::vector<mf::EncoderClass>& classes) = 0;
    virtual HResult CreateDeviceManager(std::shared_ptr<GraphicsDevice> device, std::unique_ptr<Object>& manager) = 0;
    virtual HResult CreateTransform(mf::EncoderClass encoder, std::unique_ptr<mf::Transform>& transform) = 0;
    /// The system's text for a result; may be empty.
    virtual std::string Explain(HResult result) = 0;
};

}  // namespace platform::gpu
