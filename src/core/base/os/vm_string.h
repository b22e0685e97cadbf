// Formatting and scanning of the core's UTF-16 text.
#pragma once

#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace qre {

/// Formats as printf does, from UTF-8.
[[gnu::format(printf, 1, 2)]] std::u16string vm_string_sprintf(const char* format, ...);

/// Reads `values`, numbers or `std::string` words, from the start of `text` whatever the locale, and returns how many
/// it could. The others stay as they were.
template <class... Values>
int vm_string_sscanf(std::u16string_view text, Values&... values) {
    std::istringstream stream(platform::Utf16ToUtf8(text));
    stream.imbue(std::locale::classic());
    int count = 0;
    const auto scan = [&]<class Value>(Value& value) {
        if (Value read{}; stream >> read) {
            value = read;
            ++count;
        }
    };
    (scan(values), ...);
    return count;
}

}  // namespace qre
