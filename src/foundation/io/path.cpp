#include "foundation/io/path.h"

#include "foundation/io/directory.h"
#include "foundation/io/system_call.h"
#include "foundation/string_operations.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace dazud::io::Path {
namespace {

constexpr std::u16string_view kRoot = u"/";

/// Where the file name's last dot is, or the length of the path.
size_t extensionStart(std::u16string_view path) {
    const size_t last = path.find_last_of(u"./");
    return last != path.npos && path[last] == u'.' ? last : path.size();
}

}  // namespace

bool isPathRooted(std::u16string_view path) {
    return path.starts_with(kSeparator);
}

std::u16string getPathRoot(std::u16string_view path) {
    if (path.empty()) throw ArgumentException(u"The specified path is invalid.");
    return std::u16string(isPathRooted(path) ? kRoot : u"");
}

std::u16string getDirectoryName(std::u16string_view path) {
    if (path.empty()) throw ArgumentException();
    const size_t last = path.rfind(kSeparator);
    if (last == path.npos || path == kRoot) return {};
    return std::u16string(last == 0 ? kRoot : path.substr(0, last));
}

std::u16string getFileName(std::u16string_view path) {
    const size_t last = path.rfind(kSeparator);
    return std::u16string(last == path.npos ? path : path.substr(last + 1));
}

std::u16string getFileNameWithoutExtension(std::u16string_view path) {
    return getFileName(path.substr(0, extensionStart(path)));
}

std::u16string getExtension(std::u16string_view path) {
    return path.ends_with(u'.') ? std::u16string() : std::u16string(path.substr(extensionStart(path)));
}

std::u16string changeExtension(std::u16string_view path, std::u16string_view extension) {
    if (path.empty()) return {};
    if (extension.starts_with(u'.')) extension.remove_prefix(1);
    return std::u16string(path.substr(0, extensionStart(path))).append(u".").append(extension);
}

std::u16string combine(std::u16string_view first, std::u16string_view second) {
    if (first.empty() || isPathRooted(second)) return std::u16string(second);
    std::u16string path(first);
    if (!second.empty() && !path.ends_with(kSeparator)) path += kSeparator;
    return path.append(second);
}

std::u16string getFullPath(std::u16string_view path) {
    if (trim(path).empty()) throw ArgumentException(u"The specified path is not of a legal form (empty).", u"path");

    std::vector<std::u16string> names;
    for (std::u16string& name : split(combine(Directory::getCurrentDirectory(), path), kRoot)) {
        if (name == u"..") {
            if (!names.empty()) names.pop_back();
        } else if (name != u".") {
            names.push_back(std::move(name));
        }
    }
    std::u16string fullPath = kSeparator + join(kRoot, names);
    if (path.ends_with(kSeparator) && !fullPath.ends_with(kSeparator)) fullPath += kSeparator;
    return fullPath;
}

std::u16string getTempPath() {
    const std::u16string path = fromUtf8(platform::TempDirectory());
    return path.empty() || path.ends_with(kSeparator) ? path : path + kSeparator;
}

std::u16string getTempFileName(std::u16string_view directory, std::u16string_view prefix) {
    if (!Directory::exists(directory)) throw DirectoryNotFoundException();
    const std::string pathPrefix = toUtf8(directory) + (directory.ends_with(kSeparator) ? "" : "/") + toUtf8(prefix);
    return fromUtf8(systemCall(directory, [&] { return platform::CreateTempFile(pathPrefix); }));
}

}  // namespace dazud::io::Path
