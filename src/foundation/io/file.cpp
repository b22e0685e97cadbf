/*
 * Tests for, removes and creates files by name, and tells apart the reasons why a removal cannot
 * go ahead before asking the system.
 */
#include "foundation/io/file.h"

#include "foundation/io/directory.h"
#include "foundation/io/path.h"
#include "foundation/io/system_call.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace dazud::io::File {

bool exists(std::u16string_view path) {
    const auto status = platform::QueryFile(toUtf8(path));
    return status && !status->isDirectory;
}

void remove(std::u16string_view path) {
    if (trim(path).empty()) throw ArgumentException(u"path");
    // A symbolic link to a directory gets past this check, and `Directory::remove` relies on that
    // to clear links.
    if (Directory::exists(path) && !platform::IsSymbolicLink(toUtf8(path))) {
        throw UnauthorizedAccessException(formatString(u"%s is a directory", {path}));
    }
    const std::u16string directory = Path::getDirectoryName(path);
    // A bare name such as `a.txt` has no directory part to check.
    if (!directory.empty() && !Directory::exists(directory)) {
        throw DirectoryNotFoundException(formatString(u"Could not find a part of the path \"%s\".", {path}));
    }
    systemCall(path, [&] { platform::RemoveFile(toUtf8(path)); });
}

std::unique_ptr<FileStream> create(std::u16string_view path) {
    return std::make_unique<FileStream>(std::u16string(path), FileMode::Create);
}

}  // namespace dazud::io::File
