/*
 * Creates, lists and removes directories, and describes one through `DirectoryInfo`, which holds a
 * full path and a snapshot of its status. The object's `create` and `remove` pass on to the free
 * functions and leave the snapshot as it was, so `exists()` gives the old answer until `refresh`.
 * Creation climbs to missing ancestors through `parent()`, and recursive removal alternates
 * between `remove` and `removeEntries`.
 */
#include "foundation/io/directory.h"

#include "foundation/io/file.h"
#include "foundation/io/path.h"
#include "foundation/io/system_call.h"
#include "foundation/text.h"

namespace dazud::io {

DirectoryInfo::DirectoryInfo(std::u16string_view path) {
    if (path.empty()) throw ArgumentException(u"Empty path.", u"fileName");
    fullName_ = Path::getFullPath(path);
    refresh();
}

std::u16string DirectoryInfo::name() const {
    const std::u16string name = Path::getFileName(withoutFinalSeparator());
    // A root has no last component, so its full path serves as its name.
    return name.empty() ? fullName_ : name;
}

std::u16string DirectoryInfo::extension() const {
    return Path::getExtension(name());
}

std::optional<DirectoryInfo> DirectoryInfo::parent() const {
    const std::u16string path = Path::getDirectoryName(withoutFinalSeparator());
    if (path.empty()) return std::nullopt;
    return DirectoryInfo(path);
}

void DirectoryInfo::refresh() {
    status_ = platform::QueryFile(toUtf8(fullName_)).value_or(platform::FileStatus());
}

void DirectoryInfo::create() const {
    Directory::createDirectory(fullName_);
}

void DirectoryInfo::remove(bool recursive) const {
    Directory::remove(fullName_, recursive);
}

std::u16string_view DirectoryInfo::withoutFinalSeparator() const {
    std::u16string_view path = fullName_;
    // Dropping the separator makes `/a/b/` yield the name `b` and the parent `/a`; a lone `/` is
    // kept, as it is the whole path.
    if (path.size() > 1 && path.ends_with(Path::kSeparator)) path.remove_suffix(1);
    return path;
}

namespace Directory {
namespace {

void checkPath(std::u16string_view path) {
    if (path.empty()) throw ArgumentException(u"Path is empty");
    if (trim(path).empty()) throw ArgumentException(u"Only blank characters in path");
}

void removeEntries(std::u16string_view path) {
    for (const std::u16string& entry : getFileSystemEntries(path)) {
        // A link to a directory also passes `exists`, so it is told apart here and removed as a
        // file; descending would delete the contents of its target.
        if (exists(entry) && !platform::IsSymbolicLink(toUtf8(entry))) {
            remove(entry, true);
        } else {
            File::remove(entry);
        }
    }
}

}  // namespace

bool exists(std::u16string_view path) {
    const auto status = platform::QueryFile(toUtf8(path));
    return status && status->isDirectory;
}

std::u16string getCurrentDirectory() {
    return fromUtf8(platform::CurrentDirectory());
}

DirectoryInfo createDirectory(std::u16string_view path) {
    checkPath(path);
    if (File::exists(path)) {
        throw IOException(formatString(u"Cannot create %s because a file with the same name already exists.", {path}));
    }
    // The parent's `create` comes back to this function, so the ancestors are made from the top
    // down: with only `/a` present, `/a/b/c` makes `/a/b` first. The climb stops at an existing
    // directory or at the root.
    if (const auto parent = DirectoryInfo(path).parent(); parent && !parent->exists()) parent->create();
    systemCall(path, [&] { platform::CreateDirectory(toUtf8(path)); });
    return DirectoryInfo(path);
}

void remove(std::u16string_view path, bool recursive) {
    checkPath(path);
    if (recursive) removeEntries(path);
    if (!systemCall(path, [&] { return platform::RemoveDirectory(toUtf8(path)); })) {
        throw DirectoryNotFoundException(formatString(u"Directory '%s' does not exists.", {path}));
    }
}

std::vector<std::u16string> getFileSystemEntries(std::u16string_view path, std::u16string_view pattern) {
    if (trim(path).empty()) throw ArgumentException(u"The path does not have a valid format.");
    if (!exists(path)) throw DirectoryNotFoundException();

    std::vector<std::u16string> entries;
    for (const auto& name : systemCall(path, [&] { return platform::ListDirectory(toUtf8(path), toUtf8(pattern)); })) {
        entries.push_back(Path::combine(path, fromUtf8(name)));
    }
    return entries;
}

std::vector<std::u16string> getFiles(std::u16string_view path, std::u16string_view pattern) {
    auto entries = getFileSystemEntries(path, pattern);
    // Here `exists` is true for directories only, so what stays is everything else, including an
    // entry that vanished since the listing.
    std::erase_if(entries, exists);
    return entries;
}

std::vector<std::u16string> getDirectories(std::u16string_view path, std::u16string_view pattern) {
    auto entries = getFileSystemEntries(path, pattern);
    std::erase_if(entries, [](const std::u16string& entry) { return !exists(entry); });
    return entries;
}

}  // namespace Directory
}  // namespace dazud::io
