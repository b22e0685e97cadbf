// Operations on wide strings by position. A position of -1 means not found, and one that lies outside the string throws
// `ArgumentOutOfRangeException`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dazud {

/// The first position that holds any of `characters`.
int32_t indexOfAny(std::u16string_view text, std::u16string_view characters);

/// The first occurrence that lies within the `count` characters from `startIndex`, or within all the rest.
int32_t indexOf(std::u16string_view text, char16_t character, int32_t startIndex);
int32_t indexOf(std::u16string_view text, char16_t character, int32_t startIndex, int32_t count);
int32_t indexOf(std::u16string_view text, std::u16string_view value, int32_t startIndex, int32_t count);

/// The last occurrence at or before `startIndex`, or within the `count` characters that end there.
int32_t lastIndexOf(std::u16string_view text, char16_t character, int32_t startIndex);
int32_t lastIndexOf(std::u16string_view text, std::u16string_view value, int32_t startIndex, int32_t count);

std::u16string substring(std::u16string_view text, int32_t startIndex, int32_t length);
std::u16string substring(std::u16string_view text, int32_t startIndex);

std::u16string replace(std::u16string text, char16_t oldCharacter, char16_t newCharacter);

/// The runs of characters between separators; none is empty.
std::vector<std::u16string> split(std::u16string_view text, std::u16string_view separators);
std::u16string join(std::u16string_view separator, std::span<const std::u16string> items);

}  // namespace dazud
