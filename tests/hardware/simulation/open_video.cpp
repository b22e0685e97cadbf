// Simulated OpenCL and OpenVideo. Every handle that must be released is the address of a `Memory`.
#include <gtest/gtest.h>

#include "hardware/simulation/machine.h"

namespace test::simulation {
namespace {

using namespace ov;

// The second entry of ListPlatforms, and the only one that TryGpuContext accepts.
constexpr Handle kAmdPlatform = 2;
// Wider than 32 bits on purpose of the arithmetic below: OpenVideo names the same GPU by the low
// half, 0x100, so the two kinds of identifier match only after truncation. GPU handles are plain
// numbers, not addresses, and must not be given to At or Release.
constexpr Handle kFirstGpu = 0x7F00'0000'0100;

// Serves as context, queue, buffer, event and session alike. `bytes` holds a buffer's contents or
// a session's latest coded picture, and in an event it is empty unless the event belongs to an
// encoding task.
struct Memory : Counted<> {
    Bytes bytes;
    size_t pictures = 0;
};

// Valid only for a handle from Create that has not been released yet.
Memory& At(Handle handle) {
    return *reinterpret_cast<Memory*>(handle);
}

// On failure the handle keeps its old value. On success it owns the memory, and only Release frees
// it.
Status Create(const char* call, Handle& handle, size_t size = 0) {
    std::unique_ptr<Memory> made;
    if (Make<Memory>(call, made)) return kFailure;
    made->bytes.resize(size);
    handle = reinterpret_cast<Handle>(made.release());
    return 0;
}

Status Release(const char* call, Handle handle) {
    // The memory goes first and the status is decided afterwards, so a release that is made to
    // fail still leaves no live object behind.
    std::default_delete<Memory>()(&At(handle));
    return Call(call);
}

// Every command, or only the encoding task, whose event has a byte.
bool Stalls(Handle event) {
    const std::string& call = Machine::Current().hangingCall;
    return call == "clWaitForEvents" || (call == "OVEncodeTask" && !At(event).bytes.empty());
}

struct FakeOpenCl : OpenCl {
    Status ListPlatforms(std::vector<Platform>& platforms) override {
        // The names differ only in their ending, and the first platform gives no GPU context.
        platforms = {{1, "Advanced Micro Devices"}, {kAmdPlatform, "Advanced Micro Devices, Inc."}};
        return Call("ListPlatforms");
    }
    Status TryGpuContext(Handle platform) override {
        return platform == kAmdPlatform ? Call("TryGpuContext") : kFailure;
    }
    // The answer is yes or no, and the optional is never empty.
    std::optional<bool> HasExtensionFunction(Handle, const char*) override { return !Call("HasExtensionFunction"); }
    Status ListGpus(Handle, std::vector<Handle>& devices) override {
        // Listed in descending order, while OpenVideo lists the same GPUs ascending. Devices
        // therefore have to be paired by identifier, not by position.
        devices = {kFirstGpu + 1, kFirstGpu};
        return Call("ListGpus");
    }
    Status CreateContext(Handle, Handle device, Handle& context) override {
        // Turns the handle back into an index: kFirstGpu + 1 gives 1.
        Machine::Current().device = device - kFirstGpu;
        return Create("clCreateContext", context);
    }
    Status CreateQueue(Handle, Handle, Handle& queue) override { return Create("clCreateCommandQueue", queue); }
    Status CreateBuffer(Handle, size_t size, Handle& buffer) override { return Create("clCreateBuffer", buffer, size); }
    Status Map(Handle, Handle buffer, uint8_t*& memory, Handle& event) override {
        // The pointer is given at once, although the event may say that the mapping is not done.
        // It stays valid until the buffer is released, because the bytes are not resized after
        // creation.
        memory = At(buffer).bytes.data();
        return Create("clEnqueueMapBuffer", event);
    }
    Status Unmap(Handle, Handle, Handle& event) override { return Create("clEnqueueUnmapMemObject", event); }
    Status Flush(Handle) override { return Call("clFlush"); }
    Status QueryEvent(Handle event, int32_t& executionStatus) override {
        executionStatus = Stalls(event) ? 2 : 0;  // CL_SUBMITTED, CL_COMPLETE
        return Call("clGetEventInfo");
    }
    Status Wait(Handle event) override {
        // A blocking wait on a stalled event is reported as a test failure and then returns, so
        // the run does not hang.
        EXPECT_FALSE(Stalls(event)) << "This wait would never end.";
        return Call("clWaitForEvents");
    }
    Status ReleaseEvent(Handle event) override {
        // The name is chosen while the event still exists, since Release frees it. Task events are
        // counted under a name of their own.
        return Release(At(event).bytes.empty() ? "clReleaseEvent" : "ReleaseTaskEvent", event);
    }
    Status ReleaseBuffer(Handle buffer) override { return Release("clReleaseMemObject", buffer); }
    Status ReleaseQueue(Handle queue) override { return Release("clReleaseCommandQueue", queue); }
    Status ReleaseContext(Handle context) override { return Release("clReleaseContext", context); }
};

struct FakeOpenVideo : OpenVideo {
    bool ListDevices(std::vector<uint32_t>& identifiers) override {
        // The sum is cut to 32 bits, which gives 0x100, 0x101 and so on.
        for (uint32_t i = 0; i < Machine::Current().openVideoDevices; ++i) identifiers.push_back(kFirstGpu + i);
        return !Call("ListDevices");
    }
    Handle CreateSession(Handle, uint32_t, const Config&) override {
        // Create leaves this at 0 when it fails, and that is how the caller learns of it.
        Handle session = 0;
        Create("OVEncodeCreateSession", session);
        return session;
    }
    bool SendConfig(Handle, const Config& config) override {
        Machine::Current().openVideoConfig = config;
        return !Call("OVEncodeSendConfig");
    }
    bool ReadBack(Handle, ConfigSection section) override {
        // Indexed by the value of the section, so the names must keep the order of ConfigSection.
        constexpr const char* kCalls[] = {"OVEncodeGetPictureControlConfig", "OVEncodeGetRateControlConfig",
                                          "OVEncodeGetMotionEstimationConfig", "OVEncodeGetRDOControlConfig"};
        return !Call(kCalls[static_cast<int>(section)]);
    }
    bool StartTask(Handle session, Handle buffer, bool, Handle& event) override {
        const Config& config = Machine::Current().openVideoConfig;
        // Rows are rounded up to a multiple of 256 bytes: a width of 70 gives 256, and 257 gives
        // 512.
        const size_t pitch = (config.width + 255) / 256 * 256;
        const uint8_t* luma = At(buffer).bytes.data();
        const Nv12Picture picture{luma, luma + pitch * config.height, pitch, int(config.width), int(config.height)};
        // The picture is coded here at once, whatever the event says later. A session keeps one
        // result, so the next task overwrites it.
        At(session).bytes = EncodePicture(picture, At(session).pictures++);
        // The size of 1 marks the event as a task's, which Stalls and ReleaseEvent look for.
        return !Create("OVEncodeTask", event, 1);
    }
    bool QueryTask(Handle session, TaskDescription& task) override {
        if (Call("OVEncodeQueryTaskDescription")) return false;
        if (Machine::Current().hangingCall == "OVEncodeQueryTaskDescription") {
            // A running task is not counted as a live object, so there is nothing to release yet.
            task = {1, TaskStatus::Running, {}};
            return true;
        }
        task = {1, Call("TaskOutcome") ? TaskStatus::Failed : TaskStatus::Complete, At(session).bytes};
        // Every finished description, failed ones too, counts as live until ReleaseTask. A second
        // query without a release in between would leave the machine's count above zero.
        ++Machine::Current().liveObjects;
        return true;
    }
    bool ReleaseTask(Handle, uint32_t) override {
        --Machine::Current().liveObjects;
        return !Call("OVEncodeReleaseTask");
    }
    bool DestroySession(Handle session) override { return !Release("OVEncodeDestroySession", session); }
};

}  // namespace

OpenCl& SimulatedOpenCl() {
    static FakeOpenCl service;
    return service;
}

OpenVideo& SimulatedOpenVideo() {
    static FakeOpenVideo service;
    return service;
}

}  // namespace test::simulation
