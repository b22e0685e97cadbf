/*
 * Answers questions about paths and creates or removes directory entries, by direct system calls
 * or through `std::filesystem`. The functions share no state, and each asks the system afresh, so
 * an answer can be out of date by the next call. Removal and creation go through one helper that
 * turns a single expected error into false and throws for the others.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/system_error.h"

namespace platform {
namespace {

FileStatus::Time ToTime(const statx_timestamp& time) {
    return FileStatus::Time(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
}

// Reads `errno`, so it must be given the result directly, with no other call in between. Removing
// a directory that still has entries gives ENOTEMPTY, not ENOENT, and so throws.
bool Changed(int result, int harmlessError) {
    if (result != 0 && errno != harmlessError) ThrowErrno();
    return result == 0;
}

}  // namespace

std::optional<FileStatus> QueryFile(const std::string& path) {
    struct statx status{};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return std::nullopt;
    return FileStatus{
        .isDirectory = S_ISDIR(status.stx_mode),
        .size = static_cast<int64_t>(status.stx_size),
        .created = ToTime(status.stx_mask & STATX_BTIME ? status.stx_btime : status.stx_ctime),
        .accessed = ToTime(status.stx_atime),
        .written = ToTime(status.stx_mtime),
    };
}

bool IsMissing(const std::string& path) {
    // Any other error, such as EACCES, leaves open whether the file exists and gives false.
    return access(path.c_str(), F_OK) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

bool IsSymbolicLink(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_symlink(path, ignored);
}

bool RemoveFile(const std::string& path) {
    return Changed(unlink(path.c_str()), ENOENT);
}

bool RemoveDirectory(const std::string& path) {
    return Changed(rmdir(path.c_str()), ENOENT);
}

bool CreateDirectory(const std::string& path) {
    // The umask narrows these permissions. EEXIST also covers a name taken by an ordinary file.
    return Changed(mkdir(path.c_str(), ACCESSPERMS), EEXIST);
}

std::vector<std::string> ListDirectory(const std::string& path, const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        std::string name = entry.path().filename();
        // A backslash in the pattern is an ordinary character, and `*` also matches names that
        // begin with a dot.
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0) names.push_back(std::move(name));
    }
    return names;
}

std::string CurrentDirectory() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored);
}

std::string TempDirectory() {
    std::error_code ignored;
    return std::filesystem::temp_directory_path(ignored);
}

std::string CreateTempFile(const std::string& pathPrefix) {
    std::string path = pathPrefix + "XXXXXX";
    // Replaces the six X's in place, so `path` then holds the real name.
    const int descriptor = mkostemp(path.data(), O_CLOEXEC);
    if (descriptor < 0) ThrowErrno();
    close(descriptor);
    return path;
}

}  // namespace platform
