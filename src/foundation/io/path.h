// Taking paths apart and putting them together. Only the slash is special: it separates, and it roots.
#pragma once

#include <string>
#include <string_view>

namespace dazud::io::Path {

inline constexpr char16_t kSeparator = u'/';

bool isPathRooted(std::u16string_view path);
/// "/" or nothing. Throws for an empty path.
std::u16string getPathRoot(std::u16string_view path);
/// What comes before the last separator; empty for the root and for a bare name. Throws for an empty path.
std::u16string getDirectoryName(std::u16string_view path);
/// What follows the last separator.
std::u16string getFileName(std::u16string_view path);
std::u16string getFileNameWithoutExtension(std::u16string_view path);
/// From the last dot of the file name on; empty when there is none or nothing follows it.
std::u16string getExtension(std::u16string_view path);

/// `extension` may lack its dot; an empty one leaves just the dot.
std::u16string changeExtension(std::u16string_view path, std::u16string_view extension);
/// `second` below `first`, unless it is rooted.
std::u16string combine(std::u16string_view first, std::u16string_view second);
/// The rooted path without "." and "..", from its text alone. A final separator stays. Throws for a blank path.
std::u16string getFullPath(std::u16string_view path);

/// The system's directory for temporary files, with a final separator; empty when there is none.
std::u16string getTempPath();
/// Creates an empty file with an unpredictable name and returns its path. The caller removes it.
std::u16string getTempFileName(std::u16string_view directory = getTempPath(), std::u16string_view prefix = u"tmp");

}  // namespace dazud::io::Path
