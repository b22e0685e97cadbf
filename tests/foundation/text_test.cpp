/*
 * Checks the conversions between UTF-8, UTF-16 and the ANSI code page, the search and split
 * helpers, and a string that can also be null. The tests share no state, and each sets literal
 * input beside the literal result. Where the wording of an error matters, `messageThrown` brings
 * it back as UTF-8.
 */
#include <gmock/gmock.h>

#include "foundation/nullable_string.h"
#include "foundation/string_operations.h"
#include "thrown.h"

namespace dazud {
namespace {

using namespace std::literals;

TEST(Text, ConvertsEveryLengthOfSequenceAtItsLimits) {
    const std::string narrow = "\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF";
    const std::u16string wide = u"\x7F\u0080\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000\U0010FFFF";
    EXPECT_EQ(fromUtf8(narrow), wide);
    EXPECT_EQ(toUtf8(wide), narrow);
}

TEST(Text, ReplacesWhatIsIllFormed) {
    // The example of Unicode table 3-8, then an overlong slash, a surrogate, a value past U+10FFFF and a cut sequence.
    EXPECT_EQ(fromUtf8("\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"),
              u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd");
    // In these cases every byte gets its own U+FFFD, so the three bytes ED A0 80 become three.
    for (const std::string bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2"}) {
        EXPECT_EQ(fromUtf8(bad), std::u16string(bad.size(), u'\uFFFD'));
    }
    // The low surrogate comes first, so the two form no pair and are replaced one by one.
    EXPECT_EQ(toUtf8(std::u16string{0xDC00, 0xD800, u'a', 0xD800}), "\uFFFD\uFFFDa\uFFFD");
}

TEST(Text, TakesLatin1ForTheAnsiCodePage) {
    EXPECT_EQ(toWideString("\xC3\xA9", TextEncoding::Ansi), u"Ã©");
    EXPECT_EQ(toWideString("\xC3\xA9", TextEncoding::Utf8), u"é");
    EXPECT_EQ(toUtf8String("\xE9", TextEncoding::Ansi), "é");
    EXPECT_EQ(toAnsiString("é€", TextEncoding::Utf8), "\xE9?");
}

TEST(Text, FormatsTrimsAndUpperCases) {
    // A `%d` that arrives inside an argument is copied, not expanded.
    EXPECT_EQ(formatString(u"%s is %d%% of %d", {u"%d", -5, INT64_MAX}), u"%d is -5% of 9223372036854775807");
    EXPECT_EQ(formatString(u"%s", {std::u16string(2000, u'x')}).size(), 1024);
    EXPECT_EQ(trim(u" \t a b\v\r\n"), u"a b\v");
    EXPECT_EQ(trim(u"\t\t"), u"");
    // The characters { and ` sit just outside a to z, where a wrong bound would change them.
    EXPECT_EQ(toUpper(u".m2ts{`"), u".M2TS{`");
}

TEST(StringOperations, SearchOnlyTheRangeAskedFor) {
    EXPECT_EQ(indexOfAny(u"abc", u"xcb"), 1);
    EXPECT_EQ(indexOf(u"abab", u'a', 1), 2);
    EXPECT_EQ(indexOf(u"abab", u'a', 1, 1), -1);
    EXPECT_EQ(indexOf(u"abab", u"ab", 1, 3), 2);
    // The whole match must lie in the range: two characters from index 1 are only "ba".
    EXPECT_EQ(indexOf(u"abab", u"ab", 1, 2), -1);
    EXPECT_EQ(lastIndexOf(u"abca", u'a', 2), 0);
    EXPECT_EQ(lastIndexOf(u"", u'a', 0), -1);
    // Counting back four characters from index 4 leaves indices 1 to 4, so the match at 4, which
    // needs index 5, is out.
    EXPECT_EQ(lastIndexOf(u"ababab", u"ab", 4, 4), 2);
    EXPECT_EQ(substring(u"abc", 1, 2), u"bc");
    EXPECT_EQ(substring(u"abc", 3), u"");
    EXPECT_EQ(replace(u"a-b-", u'-', u'+'), u"a+b+");
    EXPECT_EQ(join(u", ", split(u"\\a//b\\", u"\\/")), u"a, b");

    using OutOfRange = ArgumentOutOfRangeException;
    EXPECT_EQ(messageThrown<OutOfRange>([] { lastIndexOf(u"abc", u'a', 3); }),
              "< 0 || >= str.length()\nParameter name: startIndex");
    EXPECT_EQ(messageThrown<OutOfRange>([] { substring(u"abc", 1, 3); }),
              "Argument is out of range.\nParameter name: startIndex + length > this.length");
    // 1 + INT32_MAX does not fit in an int32_t, and the range must still be refused.
    EXPECT_THROW(indexOf(u"abc", u'a', 1, INT32_MAX), OutOfRange);
}

TEST(NullableString, TellsNullFromEmptyAndKeepsItsUtf8Current) {
    NullableString text;
    EXPECT_EQ(text.wide(), nullptr);
    EXPECT_EQ(text.utf8(), nullptr);
    text.assign(u"");
    EXPECT_STREQ(text.utf8(), "");
    text.assign("é");
    EXPECT_EQ(text.wide(), u"é"sv);
    EXPECT_STREQ(text.utf8(), "é");
    text.assign(static_cast<const char16_t*>(nullptr));
    EXPECT_EQ(text.utf8(), nullptr);
}

}  // namespace
}  // namespace dazud
