// The services of graphics hardware that the hardware encoders are built on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform::gpu {

class Cuda;
class Graphics;
class MediaFoundation;
class Nvenc;
class OpenCl;
class OpenVideo;
class QuickSync;

/// The time by which waits for a device are bounded. Simulated devices bring a clock of their own, on which a wait of a
/// minute passes at once.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    virtual void Sleep(std::chrono::milliseconds pause) = 0;
    /// Waits on `changed`, whose mutex `lock` holds, until `ready` answers true. False once `limit` has passed first.
    virtual bool Wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                      std::chrono::milliseconds limit, const std::function<bool()>& ready) = 0;
};

/// The system's steady clock.
Clock& SystemClock();

/// Each device service is null where the machine lacks it.
struct Services {
    Graphics* graphics = nullptr;
    QuickSync* quickSync = nullptr;
    Cuda* cuda = nullptr;
    Nvenc* nvenc = nullptr;
    OpenCl* openCl = nullptr;
    OpenVideo* openVideo = nullptr;
    MediaFoundation* mediaFoundation = nullptr;
    Clock* clock = &SystemClock();
};

/// The services of this machine. A test program simulates devices by linking a definition of its own.
Services InstalledServices();

/// Something that a service has made; destroying it gives it back.
class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;
};

/// Rows of device memory that the processor may use for a while.
struct Mapping {
    uint8_t* data = nullptr;
    uint32_t pitch = 0;
};

/// The time stamp of a picture that has none.
inline constexpr uint64_t kNoTimeStamp = UINT64_MAX;

}  // namespace platform::gpu
