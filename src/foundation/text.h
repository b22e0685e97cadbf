// Conversion between UTF-16, UTF-8 and the ANSI code page (ISO 8859-1); formatting, upper-casing and trimming.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dazud {

/// How narrow text is coded. Every value but `Utf8` means the ANSI code page.
enum class TextEncoding : uint32_t { Ansi = 0, Utf8 = 2 };

/// Ill-formed sequences and unpaired surrogates become U+FFFD.
std::u16string fromUtf8(std::string_view text);
std::string toUtf8(std::u16string_view text);
/// As `toUtf8`; a null text gives an empty one.
std::string wideToUtf8(const char16_t* text);

std::u16string toWideString(std::string_view text, TextEncoding encoding);
std::string toUtf8String(std::string_view text, TextEncoding encoding);
/// A character that the code page lacks becomes a question mark.
std::string toAnsiString(std::u16string_view text);
std::string toAnsiString(std::string_view text, TextEncoding encoding);

/// One argument of `formatString`: a text or an integer.
struct FormatArgument {
    FormatArgument(std::u16string value) : text(std::move(value)) {}
    FormatArgument(std::u16string_view value) : text(value) {}
    FormatArgument(const char16_t* value) : text(value) {}
    FormatArgument(std::integral auto value) : text(fromUtf8(std::to_string(value))) {}

    std::u16string text;
};

/// Replaces each "%s" or "%d" by the next argument and "%%" by a percent sign. The result is cut at 1,024 code units.
std::u16string formatString(std::u16string_view format, std::initializer_list<FormatArgument> arguments);

/// Upper-cases the ASCII letters, as the C locale does.
std::u16string toUpper(std::u16string_view text);

/// Drop spaces, tabs, carriage returns and line feeds.
std::u16string trimStart(std::u16string_view text);
std::u16string trimEnd(std::u16string_view text);
std::u16string trim(std::u16string_view text);

}  // namespace dazud
