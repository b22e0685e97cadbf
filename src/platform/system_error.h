// The error numbers that the library reports for failures of the operating system, which are the same on every
// platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// The `KstSystemError` that stands for an `errno` value, if there is one.
std::optional<uint32_t> SystemErrorFromErrno(int number);

/// The system's message for a `KstSystemError`; empty for any other number.
std::string SystemErrorText(uint32_t code);

/// The system's message for an `errno` value.
std::string ErrnoText(int number);

/// Throws `errno` as a `std::system_error`, which is how the file functions of this layer fail.
[[noreturn]] void ThrowErrno();

}  // namespace platform
