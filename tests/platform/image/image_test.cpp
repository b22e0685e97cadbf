#include "platform/image/image.h"

#include <gtest/gtest.h>

#include "support/compare.h"
#include "support/referee.h"

namespace platform::image {
namespace {

namespace referee = test::referee;

struct ImageCase {
    const char* name;
    const char* extension;
    const char* options;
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
    if (extension == "jpg") {
        EXPECT_GT(test::Psnr(image->pixels, expected), 45);
    } else {
        EXPECT_TRUE(test::SameBytes(image->pixels, expected));
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(Decode(std::span(file).first(file.size() / 2)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(, StillImage, testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

// A 5 by 2 BMP with three colours and run-length coded pixels.
test::Bytes RunLengthBmp(uint8_t depth, const test::Bytes& runs) {
    test::Bytes file(66);
    const std::pair<int, int> fields[] = {
        {0, 'B'}, {1, 'M'},  {10, 66}, {14, 40}, {18, 5}, {22, 2}, {26, 1}, {28, depth}, {30, depth == 8 ? 1 : 2},
        {46, 3},  {58, 200}, {63, 100}};
    for (const auto& [offset, value] : fields) file[offset] = static_cast<uint8_t>(value);
    file.insert(file.end(), runs.begin(), runs.end());
    file[2] = static_cast<uint8_t>(file.size());
    return file;
}

TEST(Bmp, DecodesRunsAsTheRefereeDoesAndRefusesAHugePicture) {
    for (test::Bytes file : {RunLengthBmp(8, {2, 1, 0, 3, 2, 0, 1, 0, 0, 0, 0, 2, 1, 0, 4, 2, 0, 1}),
                             RunLengthBmp(4, {5, 0x12, 0, 0, 0, 4, 0x21, 0x02, 1, 0x10, 0, 1})}) {
        const std::optional<Image> image = Decode(file);
        ASSERT_TRUE(image);
        EXPECT_TRUE(
            test::SameBytes(image->pixels, referee::DecodeVideo(test::TempFile("runs.bmp", file), "-pix_fmt bgr24")));
        file[21] = 0x7F;
        EXPECT_FALSE(Decode(file));
    }
}

}  // namespace
}  // namespace platform::image
