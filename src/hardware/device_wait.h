// How long a hardware encoder waits for its device before it takes the device for hung.
#pragma once

#include <chrono>

#include "hardware/device_error.h"
#include "platform/gpu/services.h"

namespace dazud::codecs {

/// The longest that an encoder waits for a device to finish one step.
inline constexpr std::chrono::milliseconds kDevicePatience{60'000};

/// Asks `isDone` until it answers true, pausing `pause` on `clock` between questions. False once `kDevicePatience`
/// has passed.
template <class Question>
bool pollDevice(gpu::Clock& clock, std::chrono::milliseconds pause, Question isDone) {
    const auto deadline = clock.Now() + kDevicePatience;
    while (!isDone()) {
        if (clock.Now() >= deadline) return false;
        clock.Sleep(pause);
    }
    return true;
}

}  // namespace dazud::codecs
