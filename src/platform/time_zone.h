// The system's time zone.
#pragma once

#include <chrono>

namespace platform {

/// Local time minus UTC, at present.
std::chrono::seconds UtcOffset();

}  // namespace platform
