/*
 * Writes ID3 tags from metadata and reads them back, checking the writer against an outside
 * program and the reader against tags spelled out byte by byte. Written tags are put in front of
 * real MPEG audio so that the referee recognises the file. The reader's tests also check where the
 * audio starts, since whatever reads the stream next depends on that position.
 */
#include "codecs/id3/id3.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_stream.h"
#include "support/referee.h"

namespace dazud::codecs {
namespace {

TEST(Id3Tag, IsReadByTheReferee) {
    const test::Bytes cover =
        test::ReadFile(test::referee::Fixture("cover.png", "-f lavfi -i testsrc=size=16x16 -frames:v 1"));
    const auto metadata = createMetadata();
    // The accent and the note, which takes two UTF-16 units, show that the text is stored in a
    // Unicode encoding.
    metadata->addAttribute("Title", u"Tïtle \U0001F3B5");
    metadata->addAttribute("TrackNum", u"7");
    metadata->addAttribute("Comment", u"Remark");
    // No frame corresponds to this name; it must be dropped without spoiling the rest of the tag.
    metadata->addAttribute("NoSuchFrame", u"lost");
    const auto picture = createMetaPicture();
    picture->setMimeType("image/png");
    picture->setData(cover.data(), static_cast<int32_t>(cover.size()));
    metadata->pictures()->add(picture.get());

    test::Bytes bytes = buildId3Tag(*metadata);
    const test::Bytes sound = test::ReadFile(test::referee::Fixture("a.mp2", test::referee::AudioSource()));
    bytes.insert(bytes.end(), sound.begin(), sound.end());
    const test::Path file = test::TempFile("tagged.mp3", bytes);

    const auto format = test::referee::Probe(file, "-show_format").at(0);
    EXPECT_EQ(format.at("TAG:title"), "Tïtle \U0001F3B5");
    EXPECT_EQ(format.at("TAG:track"), "7");
    EXPECT_EQ(format.at("TAG:comment"), "Remark");
    // Copies the attached picture out without decoding it, so the bytes must match the source
    // exactly.
    EXPECT_EQ(test::referee::Ffmpeg("-i " + test::Quote(file) + " -map 0:v -c copy -f data -"), cover);
}

TEST(Id3Tag, IsResynchronised) {
    // The flag 0x80 says that a zero was put in after 0xFF. The tag size of 16 counts that zero,
    // but the frame size of 5 does not: 1, 0xFF, 0xFE, 'A', 0. The zero must go before the frame
    // is measured, or the text would lose its last byte.
    test::FakeStream stream(
        {'I', 'D', '3', 3, 0, 0x80, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 1, 0xFF, 0, 0xFE, 'A', 0});
    const std::optional<Id3Tags> tags = readId3Tags(stream);
    ASSERT_TRUE(tags && tags->metadata);
    EXPECT_EQ(std::u16string(tags->metadata->attributes()->itemByName("Title")->value()), u"A");
    // The ten header bytes and the 16 of the size field, with the inserted zero included.
    EXPECT_EQ(tags->audioStart, 26);
}

TEST(Id3Tag, TagsInARowArePassedOver) {
    // A tag of version 2.4 with a footer, one of version 2.2, then the audio; the size field counts neither header
    // nor footer.
    test::FakeStream stream({'I',  'D',  '3',  4,   0, 0x10, 0,    0, 0, 2, 'x',
                             'x',  '3',  'D',  'I', 4, 0,    0x10, 0, 0, 0, 2,    // 22 bytes
                             'I',  'D',  '3',  2,   0, 0,    0,    0, 0, 1, 'y',  // 11 bytes
                             0xFF, 0xF1, 0x50, 0x80});
    // The first tag takes 10 + 2 + 10 bytes and the second 10 + 1, which puts the audio at 33.
    ASSERT_TRUE(skipId3v2Tags(stream));
    EXPECT_EQ(stream.position(), 33);

    ASSERT_TRUE(stream.seek(0));
    const std::optional<Id3Tags> tags = readId3Tags(stream);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->audioStart, 33);
    EXPECT_EQ(stream.position(), 33);

    // A tag that claims more than the stream holds is not one.
    test::FakeStream truncated({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 9, 'x'});
    // Success here does not mean that a tag was found. Nine bytes are claimed and one is there, so
    // the stream goes back to its start.
    ASSERT_TRUE(skipId3v2Tags(truncated));
    EXPECT_EQ(truncated.position(), 0);
}

// The identifiers of a tag's frames, in order.
std::vector<std::string> FrameIds(const test::Bytes& tag) {
    std::vector<std::string> ids;
    // Starts behind the tag's own header of ten bytes. Anything after the last frame would be
    // taken for more frames, so this suits only tags without padding.
    for (size_t at = 10; at + 10 <= tag.size();) {
        ids.emplace_back(tag.begin() + static_cast<ptrdiff_t>(at), tag.begin() + static_cast<ptrdiff_t>(at) + 4);
        // Sizes are read as plain 32-bit numbers, as version 2.3 writes them, and do not count the
        // ten bytes of the frame header.
        at += 10 + (size_t{tag[at + 4]} << 24 | size_t{tag[at + 5]} << 16 | size_t{tag[at + 6]} << 8 | tag[at + 7]);
    }
    return ids;
}

// ID3v2.3 holds one text frame of a kind, with its values separated by "/", and a date as year (TYER) and day and
// month (TDAT); the referee reads them back so.
TEST(Id3Tag, HoldsOneFrameOfAKindAndDatesByTheirParts) {
    // A Date supplies the year only if there is no Year attribute, which is why TDAT comes first
    // in the case that has both. A repeated value is written once, so Bach, Handel, Bach gives
    // "Bach/Handel", and of two comments the first is kept.
    const struct {
        std::vector<std::pair<const char*, std::u16string>> attributes;
        std::vector<std::string> frames;
        std::map<std::string, std::string> tags;  // as the referee reads them
    } cases[] = {
        {{{"Date", u"2006"}}, {"TYER"}, {{"TAG:date", "2006"}}},
        {{{"Date", u"2006"}, {"Year", u"2006"}}, {"TYER"}, {{"TAG:date", "2006"}}},
        {{{"Date", u"1991-09-24"}}, {"TYER", "TDAT"}, {{"TAG:date", "1991-09-24"}}},
        {{{"Date", u"1991-09-24T10:30"}, {"Year", u"1991"}}, {"TDAT", "TYER"}, {{"TAG:date", "1991-09-24"}}},
        {{{"Date", u"sometime"}}, {}, {}},
        {{{"Composer", u"Bach"}, {"Composer", u"Handel"}, {"Title", u"Suite"}, {"Composer", u"Bach"}},
         {"TCOM", "TIT2"},
         {{"TAG:composer", "Bach/Handel"}, {"TAG:title", "Suite"}}},
        {{{"Comment", u"first"}, {"Comment", u"second"}}, {"COMM"}, {{"TAG:comment", "first"}}},
    };
    const test::Bytes sound = test::ReadFile(test::referee::Fixture("a.mp2", test::referee::AudioSource()));
    for (const auto& c : cases) {
        const auto metadata = createMetadata();
        for (const auto& [name, value] : c.attributes) metadata->addAttribute(name, value);
        test::Bytes bytes = buildId3Tag(*metadata);
        // Checked on the bytes themselves, because the referee would not show a frame written
        // twice, and a Date that cannot be read leaves no tag to ask for.
        EXPECT_EQ(FrameIds(bytes), c.frames) << c.attributes.front().first;
        bytes.insert(bytes.end(), sound.begin(), sound.end());
        const auto format = test::referee::Probe(test::TempFile("dated.mp3", bytes), "-show_format").at(0);
        for (const auto& [tag, value] : c.tags) {
            ASSERT_TRUE(format.contains(tag)) << tag;
            EXPECT_EQ(format.at(tag), value) << tag;
        }
    }
}

// Read back, a date is ISO 8601 whichever version wrote it.
TEST(Id3Tag, ReadsDatesAsIso8601) {
    // Builds one frame. Version 2.4 stores sizes with seven bits to a byte and 2.3 with eight: a
    // size of 200 would be 1, 72 in the one and 0, 200 in the other.
    const auto frame = [](std::string_view id, std::string_view text, bool synchsafe) {
        test::Bytes bytes(id.begin(), id.end());
        // One more than the text, for the encoding byte, which is the last of the zeros put in
        // below.
        const size_t size = text.size() + 1;
        bytes.insert(bytes.end(), {0, 0, static_cast<uint8_t>(synchsafe ? size >> 7 : size >> 8),
                                   static_cast<uint8_t>(synchsafe ? size & 0x7F : size & 0xFF), 0, 0, 0});
        bytes.insert(bytes.end(), text.begin(), text.end());
        return bytes;
    };
    const struct {
        int version;
        std::vector<std::pair<std::string_view, std::string_view>> frames;
        std::u16string date, year;
    } cases[] = {
        {4, {{"TDRC", "2011-03-05T10:00"}}, u"2011-03-05T10:00", u"2011"},
        {4, {{"TDRC", "2011"}}, u"2011", u"2011"},
        {3, {{"TYER", "1991"}, {"TDAT", "2409"}}, u"1991-09-24", u"1991"},
        {3, {{"TDAT", "2409"}}, u"--09-24", u""},
        {3, {{"TYER", "1991"}}, u"", u"1991"},
    };
    for (const auto& c : cases) {
        test::Bytes body;
        for (const auto& [id, text] : c.frames) {
            const test::Bytes bytes = frame(id, text, c.version == 4);
            body.insert(body.end(), bytes.begin(), bytes.end());
        }
        // The size goes into a single byte of seven usable bits, so the body must stay below 128
        // bytes; the largest here has 30.
        test::Bytes tag = {'I', 'D', '3', static_cast<uint8_t>(c.version),  0, 0,
                           0,   0,   0,   static_cast<uint8_t>(body.size())};
        tag.insert(tag.end(), body.begin(), body.end());
        test::FakeStream stream(tag);
        const std::optional<Id3Tags> tags = readId3Tags(stream);
        ASSERT_TRUE(tags && tags->metadata);
        // A missing attribute reads as an empty string, so a case can expect its absence. TYER
        // alone gives no Date, for instance, and TDAT alone gives a date without a year and no
        // Year.
        const auto value = [&](const char* name) {
            const auto* attribute = tags->metadata->attributes()->itemByName(name);
            return attribute ? std::u16string(attribute->value()) : std::u16string();
        };
        EXPECT_EQ(value("Date"), c.date) << c.frames.front().second;
        EXPECT_EQ(value("Year"), c.year) << c.frames.front().second;
    }
}

TEST(Id3Tag, GivesGenreNames) {
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"(89) Bluegrass", u"Bluegrass"},
        {u"(17)", u"Rock"},
        {u"(17)Rock", u"Rock"},
        {u"Rock", u"Rock"},
        {u"(RX)", u"Remix"},
        {u"(999)", u"(999)"},
        {u"(x) y", u"(x) y"},
        {u"()", u"()"},
        {u"Unknown genre", u"Unknown genre"},
    };
    // A known number or code in brackets decides the name, and text behind it is dropped. Where
    // the brackets hold nothing known, the whole string is returned unchanged, brackets included.
    for (const auto& [genre, name] : cases) EXPECT_EQ(id3GenreName(genre), name);
}

}  // namespace
}  // namespace dazud::codecs
