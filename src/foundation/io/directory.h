// Directories: operations by name, and the object that stands for one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/date_time.h"
#include "platform/file_system.h"

namespace dazud::io {

/// A directory, which need not exist. What it knows of the disk dates from its construction or the last `refresh`.
class DirectoryInfo {
public:
    explicit DirectoryInfo(std::u16string_view path);

    const std::u16string& fullName() const { return fullName_; }
    std::u16string name() const;
    std::u16string extension() const;
    /// Nothing for the root.
    std::optional<DirectoryInfo> parent() const;

    void refresh();
    bool exists() const { return status_.isDirectory; }
    DateTime creationTimeUtc() const { return DateTime::fromSystemTime(status_.created); }
    DateTime lastAccessTimeUtc() const { return DateTime::fromSystemTime(status_.accessed); }
    DateTime lastWriteTimeUtc() const { return DateTime::fromSystemTime(status_.written); }
    DateTime creationTime() const { return creationTimeUtc().toLocalTime(); }
    DateTime lastAccessTime() const { return lastAccessTimeUtc().toLocalTime(); }
    DateTime lastWriteTime() const { return lastWriteTimeUtc().toLocalTime(); }

    void create() const;
    void remove(bool recursive = false) const;

private:
    std::u16string_view withoutFinalSeparator() const;

    std::u16string fullName_;
    platform::FileStatus status_;
};

namespace Directory {

bool exists(std::u16string_view path);

/// Empty when it cannot be determined.
std::u16string getCurrentDirectory();

/// Creates the directory and its missing ancestors. One that exists is no failure.
DirectoryInfo createDirectory(std::u16string_view path);

/// Unless `recursive`, the directory must be empty. Symbolic links in it are removed, never followed.
void remove(std::u16string_view path, bool recursive = false);

/// The paths of the entries whose names match a shell pattern, in no particular order.
std::vector<std::u16string> getFileSystemEntries(std::u16string_view path, std::u16string_view pattern = u"*");
std::vector<std::u16string> getFiles(std::u16string_view path, std::u16string_view pattern = u"*");
std::vector<std::u16string> getDirectories(std::u16string_view path, std::u16string_view pattern = u"*");

}  // namespace Directory
}  // namespace dazud::io
