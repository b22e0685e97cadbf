// The error numbers that the library reports for failures of the operating system, which are the same on every
// platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorDirectoryNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorLibraryNotFound = 126;
inline constexpr uint32_t kErrorSymbolNotFound = 127;

/// The counterpart of an `errno` value, if it has one.
std::optional<uint32_t> SystemErrorFromErrno(int number);

/// The system's message for one of the numbers above; empty for any other.
std::string SystemErrorText(uint32_t code);

/// The system's message for an `errno` value.
std::string ErrnoText(int number);

/// Throws `errno` as a `std::system_error`, which is how the file functions of this layer fail.
[[noreturn]] void ThrowErrno();

}  // namespace platform
