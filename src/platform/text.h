// Conversion between UTF-8 and UTF-16, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Each ill-formed piece becomes one U+FFFD, as Unicode 3.9 recommends.
std::u16string Utf8ToUtf16(std::string_view text);

/// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace platform
