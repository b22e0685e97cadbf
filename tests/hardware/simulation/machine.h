// A machine with simulated graphics devices. While one lives, it is what the library finds installed.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "platform/gpu/media_foundation.h"
#include "platform/gpu/nvenc.h"
#include "platform/gpu/open_video.h"
#include "platform/gpu/quick_sync.h"
#include "support/files.h"

namespace test::simulation {

using namespace platform::gpu;

/// What a failing call answers, in every service that has numbers.
inline constexpr int32_t kFailure = -99;
inline constexpr uint32_t kIntel = 0x8086;
inline constexpr uint32_t kAmd = 0x1002;

struct NvidiaGpu {
    std::string name = "Simulated GPU";
    nvenc::ComputeCapability capability = {5, 2};
    std::vector<nvenc::Codec> codecs = {nvenc::Codec::H264, nvenc::Codec::Hevc};
};

/// Time that passes only while the library pauses or waits for an event, so that a wait of a minute takes none.
struct VirtualClock final : Clock {
    std::chrono::steady_clock::time_point Now() override { return std::chrono::steady_clock::time_point(elapsed); }
    void Sleep(std::chrono::milliseconds pause) override {
        elapsed += pause;
        ++pauses;
    }
    // The wait takes what it takes in real time, unless a device has stalled: then its whole limit passes at once.
    bool Wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
              const std::function<bool()>& ready) override {
        while (!ready()) {
            if (stalled) {
                elapsed += limit;
                return false;
            }
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

    std::chrono::milliseconds elapsed{0};
    ptrdiff_t pauses = 0;
    std::atomic<bool> stalled = false;  ///< Set, from any thread, by a device that will never answer.
};

/// Destruction checks that everything the devices made was given back.
class Machine {
public:
    Machine();
    ~Machine();
    static Machine& Current();

    // What is installed.
    bool encodesFromD3D11 = true;
    std::vector<uint32_t> adapters = {kIntel, kAmd, kAmd};
    size_t intelDevices = 1;
    qsv::Version qsvVersion = {1, 9};
    std::vector<NvidiaGpu> nvidiaGpus = {{}};
    uint32_t openVideoDevices = 2;
    bool hasAmdTransform = true;

    // How it behaves.
    size_t delay = 2;              ///< The pictures that Quick Sync and the transform hold back.
    int64_t decodeTimeStamp = -1;  ///< Of every access unit from Quick Sync.
    std::deque<Bytes> replay;      ///< Access units to deliver in place of the engine's own.
    std::string failingCall;       ///< Fails the time that it is made after `failAfter` successes.
    ptrdiff_t failAfter = 0;
    /// A call that answers "not yet" for ever: "EncodeFrame" and "Synchronize" of Quick Sync, the "Map" of a texture
    /// (still drawing), NVENC's "EncodePicture" (its event never comes), OpenCL's "clWaitForEvents" (every command's
    /// event, or "OVEncodeTask" for the task's alone), "OVEncodeQueryTaskDescription", and the transform's "GetEvent"
    /// once it drains.
    std::string hangingCall;
    VirtualClock clock;

    // What it received.
    qsv::Params qsvParams;
    nvenc::Config nvencConfig;
    ov::Config openVideoConfig;
    std::map<mf::Property, uint32_t> properties;
    uint32_t device = 0;  ///< The index of the last adapter or device opened.
    std::atomic<int> liveObjects = 0;

    /// Records a call, from any thread. True if it is to fail.
    bool Fails(const std::string& call);
    /// How often each call was made.
    std::map<std::string, ptrdiff_t> Calls();

private:
    std::mutex mutex_;
    std::map<std::string, ptrdiff_t> calls_;
};

/// Records a call and gives its status.
inline int32_t Call(const char* name) {
    return Machine::Current().Fails(name) ? kFailure : 0;
}

/// Counts among the live objects.
template <class Interface = Object>
struct Counted : Interface {
    Counted() { ++Machine::Current().liveObjects; }
    ~Counted() override { --Machine::Current().liveObjects; }
};

/// A call that makes a `Made` unless it fails.
template <class Made, class Pointer, class... Arguments>
int32_t Make(const char* call, Pointer& result, Arguments&&... arguments) {
    const int32_t status = Call(call);
    if (status == 0) result = std::make_unique<Made>(std::forward<Arguments>(arguments)...);
    return status;
}

struct Nv12Picture {
    const uint8_t* luma;
    const uint8_t* chroma;
    size_t pitch;
    int width;
    int height;
};

/// The engine behind every device: an IDR picture of I_PCM macroblocks, which is lossless, after its parameter sets.
Bytes EncodePicture(const Nv12Picture& picture, size_t number);

Graphics& SimulatedGraphics();
QuickSync& SimulatedQuickSync();
Cuda& SimulatedCuda();
Nvenc& SimulatedNvenc();
OpenCl& SimulatedOpenCl();
OpenVideo& SimulatedOpenVideo();
MediaFoundation& SimulatedMediaFoundation();

}  // namespace test::simulation
