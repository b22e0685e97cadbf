/*
 * Searches, cuts, replaces, splits and joins UTF-16 text, counting positions in code units. The
 * searches that take a position check its range first, look through a view of the text, and let
 * `toPosition` turn the result into a position in the whole text or -1.
 */
#include "foundation/string_operations.h"

#include <algorithm>

#include "foundation/exceptions.h"

namespace dazud {
namespace {

int32_t lengthOf(std::u16string_view text) {
    return static_cast<int32_t>(text.size());
}

/// The result of a search in the piece of a string that begins at `start`, as a position in the whole.
int32_t toPosition(size_t found, int32_t start = 0) {
    // A match at 2 in a piece that starts at 3 is position 5; npos must be caught before the cast
    // and the sum.
    return found == std::u16string_view::npos ? -1 : start + static_cast<int32_t>(found);
}

void require(bool inRange, const char16_t* paramName, const char16_t* message) {
    if (!inRange) throw ArgumentOutOfRangeException(paramName, message);
}

}  // namespace

int32_t indexOfAny(std::u16string_view text, std::u16string_view characters) {
    return toPosition(text.find_first_of(characters));
}

int32_t indexOf(std::u16string_view text, char16_t character, int32_t startIndex) {
    require(startIndex >= 0, u"startIndex", u"< 0");
    require(startIndex <= lengthOf(text), u"startIndex", u"startIndex > this.length");
    return toPosition(text.find(character, startIndex));
}

int32_t indexOf(std::u16string_view text, char16_t character, int32_t startIndex, int32_t count) {
    require(startIndex >= 0 && startIndex <= lengthOf(text), u"startIndex",
            u"Cannot be negative and must be < this.length");
    require(count >= 0, u"count", u"< 0");
    // Subtracting from the length, with `startIndex` already known to lie within it, cannot
    // overflow as `startIndex + count` could.
    require(count <= lengthOf(text) - startIndex, u"count", u"startIndex + count > this.length");
    return toPosition(text.substr(startIndex, count).find(character), startIndex);
}

int32_t indexOf(std::u16string_view text, std::u16string_view value, int32_t startIndex, int32_t count) {
    require(startIndex >= 0 && startIndex <= lengthOf(text), u"startIndex",
            u"Cannot be negative, and should not exceed length of string.");
    require(count >= 0 && count <= lengthOf(text) - startIndex, u"count",
            u"Cannot be negative, and should point to location in string.");
    // An empty `value` is found at once, at `startIndex`.
    return toPosition(text.substr(startIndex, count).find(value), startIndex);
}

int32_t lastIndexOf(std::u16string_view text, char16_t character, int32_t startIndex) {
    if (text.empty() && startIndex == 0) return -1;
    require(startIndex >= 0 && startIndex < lengthOf(text), u"startIndex", u"< 0 || >= str.length()");
    return character == 0 ? -1 : toPosition(text.rfind(character, startIndex));
}

int32_t lastIndexOf(std::u16string_view text, std::u16string_view value, int32_t startIndex, int32_t count) {
    require(startIndex >= 0 && startIndex <= lengthOf(text), u"startIndex", u"< 0 || > this.Length");
    require(count >= 0 && count <= lengthOf(text), u"count", u"< 0 || > this.Length");
    // The window ends at `startIndex`, and a match must lie wholly inside it: 5 with a count of 3
    // covers positions 3 to 5.
    const int32_t first = startIndex - count + 1;
    require(first >= 0, u"count", u"startIndex - count + 1 < 0");
    // `first` can be one past the end, as 5 for a text of 4 with `startIndex` 4 and `count` 0;
    // `substr` would throw there, so the start is held to the length.
    return toPosition(text.substr(std::min(first, lengthOf(text)), count).rfind(value), first);
}

std::u16string substring(std::u16string_view text, int32_t startIndex, int32_t length) {
    require(length >= 0, u"length", u"< 0");
    require(startIndex >= 0, u"startIndex", u"< 0");
    // In a text of 5, a length of 3 allows starts up to 2; a length above 5 makes the right side
    // negative, so no start passes.
    if (startIndex > lengthOf(text) - length) throw ArgumentOutOfRangeException(u"startIndex + length > this.length");
    return std::u16string(text.substr(startIndex, length));
}

std::u16string substring(std::u16string_view text, int32_t startIndex) {
    if (startIndex < 0 || startIndex > lengthOf(text)) throw ArgumentOutOfRangeException(u"startIndex");
    return std::u16string(text.substr(startIndex));
}

std::u16string replace(std::u16string text, char16_t oldCharacter, char16_t newCharacter) {
    std::ranges::replace(text, oldCharacter, newCharacter);
    return text;
}

std::vector<std::u16string> split(std::u16string_view text, std::u16string_view separators) {
    std::vector<std::u16string> items;
    size_t start = text.find_first_not_of(separators);
    while (start != text.npos) {
        const size_t end = text.find_first_of(separators, start);
        items.emplace_back(text.substr(start, end - start));
        // For "a,,b" and a comma the starts are 0 and 3. The last run has `end` at npos: `substr`
        // cuts the excess length, and the search from npos gives npos, which ends the loop.
        start = text.find_first_not_of(separators, end);
    }
    return items;
}

std::u16string join(std::u16string_view separator, std::span<const std::u16string> items) {
    std::u16string text;
    for (const std::u16string& item : items) {
        // The first item is known by its address, not its text, so equal or empty items still get
        // their separators.
        if (&item != items.data()) text += separator;
        text += item;
    }
    return text;
}

}  // namespace dazud
