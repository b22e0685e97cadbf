// Files and directories by name. Names are in UTF-8, and failures are thrown as `std::system_error`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileStatus {
    using Time = std::chrono::system_clock::time_point;

    bool isDirectory = false;
    int64_t size = 0;
    Time created;  ///< The time of the last change where the file system does not record it.
    Time accessed;
    Time written;
};

/// Follows symbolic links. Nothing when there is no such file or it cannot be reached.
std::optional<FileStatus> QueryFile(const std::string& path);
/// True only when the system says that the file, or a directory on the way to it, is not there.
bool IsMissing(const std::string& path);
bool IsSymbolicLink(const std::string& path);

/// Each answers false, instead of throwing, when there is nothing to do: the name is not there, or is there already.
bool RemoveFile(const std::string& path);
bool RemoveDirectory(const std::string& path);
bool CreateDirectory(const std::string& path);

/// The names in a directory that match a shell pattern, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path, const std::string& pattern);

/// Empty when it cannot be determined.
std::string CurrentDirectory();
std::string TempDirectory();

/// Creates an empty file that only its owner can read, named `pathPrefix` and an unpredictable ending.
std::string CreateTempFile(const std::string& pathPrefix);

}  // namespace platform
