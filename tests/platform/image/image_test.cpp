/*
 * Checks the still picture decoder against a referee that encodes the fixtures and decodes them
 * itself. A table of formats drives one parameterised test, which decodes a fixture both ways,
 * compares the pixels and then tries the first half of the file. Deep PNG samples and run-length
 * coded BMP files have tests of their own: the expected bytes of the former are computed here, and
 * the latter are put together by hand. Pixels are compared in the order blue, green, red and,
 * where present, alpha.
 */
#include "platform/image/image.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/compare.h"
#include "support/referee.h"

namespace platform::image {
namespace {

namespace referee = test::referee;

struct ImageCase {
    const char* name;
    const char* extension;
    const char* options;
    // Rows that leave this out expect Decode to report a picture without alpha.
    bool hasAlpha = false;
};

constexpr ImageCase kCases[] = {
    {"png_rgb", "png", "-pix_fmt rgb24"},
    {"png_alpha_interlaced", "png", "-pix_fmt rgba -flags +ildct", true},
    {"png_gray", "png", "-pix_fmt gray"},
    {"png_one_bit", "png", "-pix_fmt monob"},
    {"bmp_rgb", "bmp", "-pix_fmt bgr24"},
    {"bmp_alpha", "bmp", "-pix_fmt bgra", true},
    {"bmp_palette", "bmp", "-pix_fmt pal8"},
    {"bmp_one_bit", "bmp", "-pix_fmt monob"},
    {"bmp_555", "bmp", "-pix_fmt rgb555le"},
    {"bmp_bit_fields", "bmp", "-pix_fmt rgb565le"},
    {"gif", "gif", "-pix_fmt rgb8"},
    {"tiff_lzw", "tiff", "-pix_fmt rgb24 -compression_algo lzw"},
    {"tiff_alpha", "tiff", "-pix_fmt rgba", true},
    {"tiff_gray", "tiff", "-pix_fmt gray -compression_algo deflate"},
    {"jpeg", "jpg", "-pix_fmt yuvj444p"},
};

class StillImage : public testing::TestWithParam<ImageCase> {};

TEST_P(StillImage, DecodesAsTheRefereeDoesAndRefusesHalfAFileInSilence) {
    const std::string extension = GetParam().extension;
    // A row of 67 pixels is 201 bytes at 24 bits, so BMP has to pad it by 3, and at one bit it
    // ends 3 bits into a ninth byte. Alpha runs from 0 to 198, nowhere opaque.
    const auto path =
        referee::Fixture("still." + extension,
                         "-f lavfi -i \"testsrc=size=67x35,format=gbrap,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a=3*X\" "
                         "-frames:v 1 " +
                             std::string(GetParam().options));
    const test::Bytes file = test::ReadFile(path);
    const std::optional<Image> image = Decode(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->hasAlpha, GetParam().hasAlpha);

    const test::Bytes expected = referee::DecodeVideo(path, image->hasAlpha ? "-pix_fmt bgra" : "-pix_fmt bgr24");
    // JPEG decoders may differ in how they round, so the pixels need only be close; the other
    // formats must match to the byte.
    if (extension == "jpg") {
        EXPECT_GT(test::Psnr(image->pixels, expected), 45);
    } else {
        EXPECT_TRUE(test::SameBytes(image->pixels, expected));
    }

    // Capturing starts after the good decode, so only what the cut file causes to be printed
    // counts.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Decode(std::span(file).first(file.size() / 2)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(, StillImage, testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

// PNG (ISO/IEC 15948), sample depth rescaling: a 16-bit sample becomes round(v * 255 / 65535), so that one that is
// an 8-bit value times 257 becomes that value. ffmpeg's conversion to 8-bit RGB divides by 256 instead, one too high
// for half of such samples, so the expected samples follow from its 16-bit decode.
TEST(Png, SixteenBitSamplesAreRoundedToEight) {
    const std::string kColour =
        "gbrap16le,geq=r='257*mod(7*X+3*Y,256)':g='257*mod(5*X,256)':b='257*mod(11*Y,256)':"
        "a='257*mod(3*X,256)'";
    // Encoder options, source picture and the 16-bit layout asked of the referee. Gray is asked
    // for as three channels, since Decode returns it that way.
    const std::tuple<const char*, std::string, const char*> kCases[] = {
        {"-pix_fmt rgb48be", kColour, "bgr48be"},
        {"-pix_fmt rgba64be", kColour, "bgra64be"},
        {"-pix_fmt gray16be", "gray16le,geq=lum='257*mod(7*X+3*Y,256)'", "bgr48be"},
    };
    for (const auto& [options, source, deep] : kCases) {
        const auto path = referee::Fixture(
            "deep.png", "-f lavfi -i \"color=size=67x35,format=" + source + "\" -frames:v 1 " + options);
        const std::optional<Image> image = Decode(test::ReadFile(path));
        ASSERT_TRUE(image) << options;
        const test::Bytes samples = referee::DecodeVideo(path, std::string("-pix_fmt ") + deep);
        test::Bytes expected;
        for (size_t i = 0; i + 1 < samples.size(); i += 2) {
            // The bytes come high one first, and 32767 makes the division round: 0x80FF is 33023,
            // which becomes 128.
            expected.push_back(static_cast<uint8_t>(((samples[i] << 8 | samples[i + 1]) * 255 + 32767) / 65535));
        }
        EXPECT_TRUE(test::SameBytes(image->pixels, expected)) << options;
    }
}

// A 5 by 2 BMP with three colours and run-length coded pixels.
test::Bytes RunLengthBmp(uint8_t depth, const test::Bytes& runs) {
    test::Bytes file(66);
    // Pairs of offset and value; the other header bytes stay 0. The palette starts at 54 with 4
    // bytes a colour, so 58 is the blue of colour 1 and 63 the green of colour 2.
    const std::pair<int, int> fields[] = {
        {0, 'B'}, {1, 'M'},  {10, 66}, {14, 40}, {18, 5}, {22, 2}, {26, 1}, {28, depth}, {30, depth == 8 ? 1 : 2},
        {46, 3},  {58, 200}, {63, 100}};
    for (const auto& [offset, value] : fields) file[offset] = static_cast<uint8_t>(value);
    file.insert(file.end(), runs.begin(), runs.end());
    file[2] = static_cast<uint8_t>(file.size());
    return file;
}

TEST(Bmp, DecodesRunsAsTheRefereeDoesAndRefusesAHugePicture) {
    // The 8-bit runs give 1 1 2 0 1 in the bottom row, then skip a pixel and give 2 2 2 2. The
    // 4-bit ones give 1 2 1 2 1, then 2 1 0 2 1.
    for (test::Bytes file : {RunLengthBmp(8, {2, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 0, 4, 2, 0, 1}),
                             RunLengthBmp(4, {5, 0x12, 0, 0, 0, 4, 0x21, 0x02, 1, 0x10, 0, 1})}) {
        const std::optional<Image> image = Decode(file);
        ASSERT_TRUE(image);
        EXPECT_TRUE(
            test::SameBytes(image->pixels, referee::DecodeVideo(test::TempFile("runs.bmp", file), "-pix_fmt bgr24")));
        // The top byte of the width, which becomes 0x7F000005.
        file[21] = 0x7F;
        EXPECT_FALSE(Decode(file));
    }
}

}  // namespace
}  // namespace platform::image
