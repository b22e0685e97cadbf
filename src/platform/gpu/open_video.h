// AMD's OpenVideo encoder and the OpenCL under it. An OpenCL call answers a status, 0 for success; an OpenVideo call
// answers only whether it succeeded.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/gpu/services.h"

namespace platform::gpu {
namespace ov {

/// Any object of the two services; 0 is none.
using Handle = uint64_t;
using Status = int32_t;

struct Platform {
    Handle handle = 0;
    std::string vendor;
};

struct PictureControl {
    bool cabac = false;
    bool loopFilterDisabled = false;
    int32_t betaOffset = 0;
    int32_t alphaOffset = 0;
    uint32_t iPicturePeriod = 0;
    uint32_t idrPeriod = 0;
    uint32_t macroblocksPerSlice = 0;
    uint32_t slicesPerFrame = 0;
    uint32_t cropRight = 0;  ///< In pairs of samples.
    uint32_t cropBottom = 0;
    bool insertVui = false;
};

enum class RateMethod { ConstantQp = 0, Cbr = 3, Vbr = 4 };

struct RateControl {
    RateMethod method = RateMethod::ConstantQp;
    uint32_t targetBitrate = 0;
    uint32_t vbvBufferSize = 0;
    uint32_t rateNumerator = 0;
    uint32_t rateDenominator = 0;
    uint32_t qpI = 0;
    uint32_t qpP = 0;
};

struct MotionEstimation {
    bool decimationSearch = false;
    bool halfPixel = false;
    bool quarterPixel = false;
    uint32_t searchRangeX = 0;
    uint32_t searchRangeY = 0;
    uint32_t disabledSubModes = 0;
    bool overrideDisabledSubModes = false;
    uint32_t overriddenSubModeCount = 0;
    uint32_t secondSearchRangeX = 0;
    uint32_t secondSearchRangeY = 0;
};

/// For full H.264 encoding of NV12 pictures at the first priority. The rate-distortion section is all zeros.
struct Config {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t profile = 0;
    uint32_t level = 0;
    PictureControl picture;
    RateControl rate;
    MotionEstimation motion;
};

enum class ConfigSection { PictureControl, RateControl, MotionEstimation, Rdo };
enum class TaskStatus { Running, Complete, Failed };

struct TaskDescription {
    uint32_t id = 0;
    TaskStatus status = TaskStatus::Running;
    std::span<const uint8_t> bitstream;  ///< Valid until the task is released.
};

}  // namespace ov

class OpenCl : public Object {
public:
    virtual ov::Status ListPlatforms(std::vector<ov::Platform>& platforms) = 0;
    /// Makes a context on the platform's GPUs and releases it again.
    virtual ov::Status TryGpuContext(ov::Handle platform) = 0;
    /// No answer where the library has no way to ask.
    virtual std::optional<bool> HasExtensionFunction(ov::Handle platform, const char* name) = 0;
    virtual ov::Status ListGpus(ov::Handle platform, std::vector<ov::Handle>& devices) = 0;

    virtual ov::Status CreateContext(ov::Handle platform, ov::Handle device, ov::Handle& context) = 0;
    virtual ov::Status CreateQueue(ov::Handle context, ov::Handle device, ov::Handle& queue) = 0;
    virtual ov::Status CreateBuffer(ov::Handle context, size_t size, ov::Handle& buffer) = 0;

    virtual ov::Status Map(ov::Handle queue, ov::Handle buffer, uint8_t*& memory, ov::Handle& event) = 0;
    virtual ov::Status Unmap(ov::Handle queue, ov::Handle buffer, ov::Handle& event) = 0;
    virtual ov::Status Flush(ov::Handle queue) = 0;
    /// How far the event's command has come (`CL_EVENT_COMMAND_EXECUTION_STATUS`): 0 once it is complete, negative
    /// once it has failed, positive while it is queued, submitted or running.
    virtual ov::Status QueryEvent(ov::Handle event, int32_t& executionStatus) = 0;
    /// Has no time limit.
    virtual ov::Status Wait(ov::Handle event) = 0;

    virtual ov::Status ReleaseEvent(ov::Handle event) = 0;
    virtual ov::Status ReleaseBuffer(ov::Handle buffer) = 0;
    virtual ov::Status ReleaseQueue(ov::Handle queue) = 0;
    virtual ov::Status ReleaseContext(ov::Handle context) = 0;
};

class OpenVideo : public Object {
public:
    /// A device's identifier is the low half of its OpenCL handle.
    virtual bool ListDevices(std::vector<uint32_t>& identifiers) = 0;
    /// 0 for a failure.
    virtual ov::Handle CreateSession(ov::Handle context, uint32_t device, const ov::Config& config) = 0;
    virtual bool SendConfig(ov::Handle session, const ov::Config& config) = 0;
    virtual bool ReadBack(ov::Handle session, ov::ConfigSection section) = 0;
    /// Starts to encode the frame in an OpenCL buffer; `event` is an OpenCL event.
    virtual bool StartTask(ov::Handle session, ov::Handle buffer, bool insertSps, ov::Handle& event) = 0;
    virtual bool QueryTask(ov::Handle session, ov::TaskDescription& task) = 0;
    virtual bool ReleaseTask(ov::Handle session, uint32_t task) = 0;
    virtual bool DestroySession(ov::Handle session) = 0;
};

}  // namespace platform::gpu
