#include "codecs/id3/id3.h"

#include <gtest/gtest.h>

#include "support/fake_stream.h"
#include "support/referee.h"

namespace dazud::codecs {
namespace {

TEST(Id3Tag, IsReadByTheReferee) {
    const test::Bytes cover =
        test::ReadFile(test::referee::Fixture("cover.png", "-f lavfi -i testsrc=size=16x16 -frames:v 1"));
    const auto metadata = createMetadata();
    metadata->addAttribute("Title", u"Tïtle \U0001F3B5");
    metadata->addAttribute("TrackNum", u"7");
    metadata->addAttribute("Comment", u"Remark");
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
    EXPECT_EQ(test::referee::Ffmpeg("-i " + test::Quote(file) + " -map 0:v -c copy -f data -"), cover);
}

TEST(Id3Tag, IsResynchronised) {
    test::FakeStream stream(
        {'I', 'D', '3', 3, 0, 0x80, 0, 0, 0, 16, 'T', 'I', 'T', '2', 0, 0, 0, 5, 0, 0, 1, 0xFF, 0, 0xFE, 'A', 0});
    const std::optional<Id3Tags> tags = readId3Tags(stream);
    ASSERT_TRUE(tags && tags->metadata);
    EXPECT_EQ(std::u16string(tags->metadata->attributes()->itemByName("Title")->value()), u"A");
    EXPECT_EQ(tags->audioStart, 26);
}

TEST(Id3Tag, TagsInARowArePassedOver) {
    // A tag of version 2.4 with a footer, one of version 2.2, then the audio; the size field counts neither header
    // nor footer.
    test::FakeStream stream({'I',  'D',  '3',  4,   0, 0x10, 0,    0, 0, 2, 'x',
                             'x',  '3',  'D',  'I', 4, 0,    0x10, 0, 0, 0, 2,    // 22 bytes
                             'I',  'D',  '3',  2,   0, 0,    0,    0, 0, 1, 'y',  // 11 bytes
                             0xFF, 0xF1, 0x50, 0x80});
    ASSERT_TRUE(skipId3v2Tags(stream));
    EXPECT_EQ(stream.position(), 33);

    ASSERT_TRUE(stream.seek(0));
    const std::optional<Id3Tags> tags = readId3Tags(stream);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->audioStart, 33);
    EXPECT_EQ(stream.position(), 33);

    // A tag that claims more than the stream holds is not one.
    test::FakeStream truncated({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 9, 'x'});
    ASSERT_TRUE(skipId3v2Tags(truncated));
    EXPECT_EQ(truncated.position(), 0);
}

}  // namespace
}  // namespace dazud::codecs
