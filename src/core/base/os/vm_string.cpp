/*
 * Formats in two passes, one that measures and one that writes, then converts the result to
 * UTF-16.
 */
#include "core/base/os/vm_string.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace qre {

std::u16string vm_string_sprintf(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);

    std::string text(std::max(length, 0), '\0');
    // The first pass used up the arguments, so they are started again.
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return platform::Utf8ToUtf16(text);
}

}  // namespace qre
