/*
 * Converts between narrow and wide text, fills in message formats, upper-cases and trims, giving
 * back new strings. UTF-8 work goes to the platform layer, while the ANSI conversions go unit by
 * unit here; the functions that take a `TextEncoding` choose between the two.
 */
#include "foundation/text.h"

#include <algorithm>

#include "platform/text.h"

namespace dazud {
namespace {

constexpr std::u16string_view kWhitespace = u" \t\r\n";
constexpr size_t kLongestFormattedText = 1024;

}  // namespace

std::u16string fromUtf8(std::string_view text) {
    return platform::Utf8ToUtf16(text);
}

std::string toUtf8(std::u16string_view text) {
    return platform::Utf16ToUtf8(text);
}

std::string wideToUtf8(const char16_t* text) {
    // A string view must not be made from a null pointer, hence the test.
    return text ? toUtf8(text) : std::string();
}

std::u16string toWideString(std::string_view text, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return fromUtf8(text);
    std::u16string wide;
    // Taking each `char` as `uint8_t` keeps 0xE9 as U+00E9; a signed char would extend to U+FFE9.
    for (const uint8_t byte : text) wide += byte;
    return wide;
}

std::string toUtf8String(std::string_view text, TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 ? std::string(text) : toUtf8(toWideString(text, encoding));
}

std::string toAnsiString(std::u16string_view text) {
    std::string narrow;
    // Works by code unit, so a character stored as a surrogate pair becomes two question marks.
    for (const char16_t unit : text) narrow += unit <= 0xFF ? static_cast<char>(unit) : '?';
    return narrow;
}

std::string toAnsiString(std::string_view text, TextEncoding encoding) {
    return encoding == TextEncoding::Utf8 ? toAnsiString(fromUtf8(text)) : std::string(text);
}

std::u16string formatString(std::u16string_view format, std::initializer_list<FormatArgument> arguments) {
    std::u16string result;
    const FormatArgument* next = arguments.begin();
    while (!format.empty()) {
        // Once the arguments run out, a further "%s" is copied as it stands. "%%" adds one percent
        // sign but skips two units, so "%d%%" with 50 gives "50%".
        const bool takesArgument = (format.starts_with(u"%s") || format.starts_with(u"%d")) && next != arguments.end();
        result += takesArgument ? std::u16string_view((next++)->text) : format.substr(0, 1);
        format.remove_prefix(takesArgument || format.starts_with(u"%%") ? 2 : 1);
    }
    return result.substr(0, kLongestFormattedText);
}

std::u16string toUpper(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& unit : upper) {
        if (unit >= u'a' && unit <= u'z') unit -= u'a' - u'A';
    }
    return upper;
}

std::u16string trimStart(std::u16string_view text) {
    // For text that is all whitespace npos becomes the length, since `substr` throws beyond it.
    return std::u16string(text.substr(std::min(text.find_first_not_of(kWhitespace), text.size())));
}

std::u16string trimEnd(std::u16string_view text) {
    const size_t last = text.find_last_not_of(kWhitespace);
    return std::u16string(text.substr(0, last == text.npos ? 0 : last + 1));
}

std::u16string trim(std::u16string_view text) {
    return trimEnd(trimStart(text));
}

}  // namespace dazud
