/*
 * Converts between UTF-8 and UTF-16 one code point at a time. A `Take` function removes one
 * character from the front of the view and an `Append` function writes it in the other encoding.
 * Ill-formed input comes out of the former as U+FFFD, so the latter get only valid code points.
 * Each take removes at least one unit, which is what ends the loops.
 */
#include "platform/text.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kSurrogatesEnd = 0xE000;
constexpr char32_t kSupplementaryPlanes = 0x10000;

// `text` must not be empty.
template <class Unit>
Unit TakeUnit(std::basic_string_view<Unit>& text) {
    const Unit unit = text.front();
    text.remove_prefix(1);
    return unit;
}

char32_t TakeUtf8(std::string_view& text) {
    const uint8_t lead = TakeUnit(text);
    if (lead < 0x80) return lead;
    // 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could only begin overlong forms, and
    // leads above 0xF4 pass U+10FFFF.
    if (lead < 0xC2 || lead > 0xF4) return kReplacement;

    // Unicode table 3-7: the range of the second byte shuts out overlong forms, surrogates and values past U+10FFFF.
    uint8_t lowest = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    uint8_t highest = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    const int trailing = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // Keeps the payload bits of the lead: five, four or three for one, two or three trailing
    // bytes.
    char32_t code = lead & (0x3F >> trailing);
    for (int i = 0; i < trailing; ++i) {
        // At the end of the text the 0 falls below `lowest`, so a character cut short is replaced
        // too.
        const uint8_t next = text.empty() ? 0 : text.front();
        // The byte that does not fit stays in `text` and starts the next character: E2 82 41 gives
        // U+FFFD and then "A".
        if (next < lowest || next > highest) return kReplacement;
        code = code << 6 | (TakeUnit(text) & 0x3F);
        lowest = 0x80;
        highest = 0xBF;
    }
    return code;
}

char32_t TakeUtf16(std::u16string_view& text) {
    const char32_t first = TakeUnit(text);
    if (first < kHighSurrogates || first >= kSurrogatesEnd) return first;

    const bool paired =
        first < kLowSurrogates && !text.empty() && text[0] >= kLowSurrogates && text[0] < kSurrogatesEnd;
    if (!paired) return kReplacement;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
    return kSupplementaryPlanes + ((first - kHighSurrogates) << 10) + (TakeUnit(text) - kLowSurrogates);
}

void AppendUtf8(std::string& text, char32_t code) {
    constexpr uint8_t kLeadMarks[] = {0x00, 0xC0, 0xE0, 0xF0};
    const int trailing = code < 0x80 ? 0 : code < 0x800 ? 1 : code < kSupplementaryPlanes ? 2 : 3;
    // U+20AC has two trailing bytes: the lead is 0xE0 | 0x2, and the loop adds 0x82 and 0xAC.
    text += static_cast<char>(kLeadMarks[trailing] | code >> 6 * trailing);
    for (int i = trailing - 1; i >= 0; --i) text += static_cast<char>(0x80 | (code >> 6 * i & 0x3F));
}

void AppendUtf16(std::u16string& text, char32_t code) {
    if (code < kSupplementaryPlanes) {
        text += static_cast<char16_t>(code);
        return;
    }
    text += static_cast<char16_t>(kHighSurrogates + ((code - kSupplementaryPlanes) >> 10));
    // The low ten bits need no subtraction, since those of 0x10000 are zero.
    text += static_cast<char16_t>(kLowSurrogates + (code & 0x3FF));
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string result;
    while (!text.empty()) AppendUtf16(result, TakeUtf8(text));
    return result;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string result;
    while (!text.empty()) AppendUtf8(result, TakeUtf16(text));
    return result;
}

}  // namespace platform
