/*
 * Runs the colour converter and the video resizer on small pictures and judges the bytes and error
 * codes they return. Expected pictures come from three sources: ffmpeg as the referee, bytes
 * written out by hand, and formulas computed in floating point. Operations that only move samples
 * must match byte for byte, while those that calculate are allowed a difference of one step or a
 * minimum PSNR. `convert` and `resize` wrap the shared `run`, which takes a filter, a description
 * of each side and the source bytes. The resizing tests also use `convert` to compare pictures
 * across formats.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "codecs/video_filters/filter_support.h"

namespace dazud::codecs::filter_test {
namespace {

using enum ColorFormat;
using test::SameBytes;
using testing::ElementsAre;

// A width of 48 keeps BGR24 rows at 144 bytes, a multiple of 4, so they carry no padding and match
// the referee's packed rows. Both sizes are even, so 2x2 chroma blocks are whole.
constexpr int kWidth = 48;
constexpr int kHeight = 8;
constexpr int kPixels = kWidth * kHeight;

// Source and target share one size, since the converter does not scale; a mismatch is tested
// separately.
Outcome convert(ColorFormat from, ColorFormat to, const Bytes& picture, int width = kWidth, int height = kHeight) {
    return run(createColorFormatConverter(), describe(from, width, height), describe(to, width, height), picture);
}

Bytes noiseIn(ColorFormat format) {
    return noise(*describe(format, kWidth, kHeight));
}

TEST(ColorConversion, ReordersAsTheRefereeDoes) {
    // YV12 is YUV420 with its two chroma planes exchanged, so the referee reads it as yuv420p and
    // `swapuv` accounts for the order.
    const struct {
        ColorFormat from, to;
        const char *source, *filters;
    } cases[] = {
        {YUV420, NV12, "yuv420p", "format=nv12"},
        {NV12, YUV420, "nv12", "format=yuv420p"},
        {YUV420, YV12, "yuv420p", "swapuv"},
        {YV12, NV12, "yuv420p", "swapuv,format=nv12"},
        {YUY2, YUV422, "yuyv422", "format=yuv422p"},
        {UYVY, YUY2, "uyvy422", "format=yuv422p,scale,format=yuyv422"},
        {YUY2, UYVY, "yuyv422", "format=yuv422p,scale,format=uyvy422"},
        {BGR32, BGR24, "bgr0", "format=bgr24"},
        {YUV444, GRAY, "yuv444p", "extractplanes=y"},
        {GRAY, BGRA32, "gray", "format=bgra"},
    };
    for (const auto& c : cases) {
        const Bytes picture = noiseIn(c.from);
        EXPECT_TRUE(SameBytes(convert(c.from, c.to, picture).picture,
                              refereeFilter(picture, c.source, kWidth, kHeight, c.filters)))
            << c.source << " " << c.filters;
    }
}

// Chroma is picked rather than averaged in the 2x2 cases: YUV444 to YUV420 keeps the top left
// samples, 5 of 5 to 8 and 9 of 9 to 12. YUV422 to YUY2 repeats the first row's chroma (5, 7) in
// the second, whereas YUV422A gives the second row its own (6, 8).
TEST(ColorConversion, FollowsItsRulesForSubsampledAndPackedFormats) {
    // Planar YUV411 is interpolated when its chroma is widened: 10 and 21 become 10, 15, 21, 21,
    // with the mean 15.5 cut to 15 and the last sample repeated. Y41P merely doubles each sample,
    // and the way into Y41P keeps every other one, 10 and 12 of 10 to 13.
    const struct {
        ColorFormat from, to;
        int width, height;
        Bytes picture, expected;
    } cases[] = {
        {YUV420, YUY2, 2, 2, {1, 2, 3, 4, 5, 6}, {1, 5, 2, 6, 3, 5, 4, 6}},
        {YUV420, YUV422, 2, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 5, 6, 6}},
        {UYVY, YUV420, 2, 2, {5, 1, 6, 2, 7, 3, 8, 4}, {1, 2, 3, 4, 5, 6}},
        {YUV422, YUY2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5, 2, 7, 3, 5, 4, 7}},
        {YUV422A, YUY2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}, {1, 5, 2, 7, 3, 6, 4, 8}},
        {YUV444, YUV420, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 4, 5, 9}},
        {YUV444, YUY2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 5, 2, 9, 3, 7, 4, 11}},
        {YUV411,
         YUV420,
         8,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 21, 30, 40},
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 15, 21, 21, 30, 35, 40, 40}},
        {YUV420,
         Y41P,
         8,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 20, 21, 22, 23},
         {10, 1, 20, 2, 12, 3, 22, 4, 5, 6, 7, 8}},
        {Y41P,
         YUV420,
         8,
         1,
         {10, 1, 20, 2, 12, 3, 22, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 10, 12, 12, 20, 20, 22, 22}},
        {BGR565, BGR24, 1, 1, {0xFF, 0xFF}, {0xF8, 0xFC, 0xF8, 0}},
        {BGR555, BGR24, 1, 1, {0x21, 0x7C}, {0x08, 0x08, 0xF8, 0}},
        {YUV420, BGR565, 1, 1, {81, 90, 240}, {0x00, 0xF8}},  // Red.
        {YUV420, BGR444, 1, 1, {145, 54, 34}, {0xF0, 0x00}},  // Green.
    };
    // Whole buffers are compared, row padding included: one BGR24 pixel fills 4 bytes. Widened BGR
    // samples keep zeros in their low bits, so 0x7C21 in BGR555 splits into red 31, green 1, blue
    // 1 and gives 0xF8, 0x08, 0x08, stored blue first.
    for (const auto& c : cases) EXPECT_EQ(convert(c.from, c.to, c.picture, c.width, c.height).picture, c.expected);
}

// Clamping comes before the cast because converting a double outside the byte's range is
// undefined; the formulas do leave it, as blue reaches about 534 for y = 255 and cb = 255.
uint8_t toByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

TEST(ColorConversion, FollowsTheBt601Formulas) {
    const Bytes yuv = noiseIn(YUV420);
    const Bytes bgr = noiseIn(BGR24);
    Bytes fromYuv;
    std::vector<double> fromBgr(yuv.size());
    for (int i = 0; i < kPixels; ++i) {
        // Integer division maps a pixel to its 2x2 block. Pixel 50 is row 1, column 2, so cb = 384
        // + 0 * 24 + 1 = 385, and cr lies one chroma plane of 96 samples further, at 481.
        const int cb = kPixels + i / kWidth / 2 * (kWidth / 2) + i % kWidth / 2;
        const int cr = cb + kPixels / 4;
        const double y = 1.164 * (yuv[i] - 16), u = yuv[cb] - 128, v = yuv[cr] - 128;
        fromYuv.insert(fromYuv.end(),
                       {toByte(y + 2.017 * u), toByte(y - 0.813 * v - 0.392 * u), toByte(y + 1.596 * v), 0});

        // Indexing by 3 * i over the whole picture holds only because rows have no padding at this
        // width.
        const double b = bgr[3 * i], g = bgr[3 * i + 1], r = bgr[3 * i + 2];
        fromBgr[i] = 0.257 * r + 0.504 * g + 0.098 * b + 16;
        // Four pixels share each chroma sample, and each adds a quarter, so the sum is the block's
        // mean and the four parts of 128 / 4 restore the full offset. This relies on the vector
        // starting at zero.
        fromBgr[cb] += (-0.148 * r - 0.291 * g + 0.439 * b + 128) / 4;
        fromBgr[cr] += (0.439 * r - 0.368 * g - 0.071 * b + 128) / 4;
    }
    Bytes rounded(yuv.size());
    std::ranges::transform(fromBgr, rounded.begin(), toByte);
    EXPECT_LE(test::MaxDifference(convert(YUV420, BGR32, yuv).picture, fromYuv), 1);
    EXPECT_LE(test::MaxDifference(convert(BGR24, YUV420, bgr).picture, rounded), 1);
}

// A full-range source into a studio-range target is brought into 16 to 235 (chroma 16 to 240), as ffmpeg's scaler
// does it; between two pictures of one range, or to and from BGR, the samples are only converted.
TEST(ColorConversion, BringsFullRangeIntoStudioRangeAsTheRefereeDoes) {
    // Only the range flag differs from a plain description, so any change in the output is due to
    // it.
    const auto ranged = [](ColorFormat format, bool full) {
        auto info = describe(format, kWidth, kHeight);
        info->setFullRange(full);
        return info;
    };
    const struct {
        ColorFormat from, to;
        const char* target;
    } cases[] = {
        {YUV420, YUV420, "yuv420p"},
        {YUY2, YUV420, "yuv420p"},
        {YUV420, NV12, "nv12"},
        {YUV422, UYVY, "uyvy422"},
    };
    for (const auto& c : cases) {
        const Bytes picture = noiseIn(c.from);
        const Bytes narrowed =
            run(createColorFormatConverter(), ranged(c.from, true), ranged(c.to, false), picture).picture;
        // The formats' own rules for chroma are held elsewhere: the referee only narrows the converted picture.
        const Bytes converted = convert(c.from, c.to, picture).picture;
        const Bytes expected = refereeFilter(converted, c.target, kWidth, kHeight,
                                             std::string("scale=in_range=full:out_range=tv,format=") + c.target);
        EXPECT_LE(test::MaxDifference(narrowed, expected), 1) << c.target;
        // Guards against a converter that ignores the flag: its output would equal the plain
        // conversion.
        EXPECT_FALSE(SameBytes(narrowed, converted));
    }
    // The flag on a BGR source must change nothing, and two full-range pictures of one format must
    // pass through byte for byte.
    const Bytes bgr = noiseIn(BGR24);
    EXPECT_TRUE(SameBytes(run(createColorFormatConverter(), ranged(BGR24, true), ranged(YUV420, false), bgr).picture,
                          convert(BGR24, YUV420, bgr).picture));
    const Bytes yuv = noiseIn(YUV420);
    EXPECT_TRUE(
        SameBytes(run(createColorFormatConverter(), ranged(YUV420, true), ranged(YUV420, true), yuv).picture, yuv));
}

TEST(ColorConversion, WritesEveryByteOfAnOddPictureOrHasNoRoute) {
    int routes = 0;
    for (int from = 1; from <= 21; ++from) {
        for (int to = 1; to <= 21; ++to) {
            // 21 by 5 divides evenly by neither 2 nor 4, so subsampled planes and packed groups
            // end in a partial block. The noise is sized for the source format.
            const Outcome outcome =
                convert(ColorFormat{from}, ColorFormat{to}, noise(*describe(ColorFormat{from}, 21, 5)), 21, 5);
            EXPECT_THAT(outcome.error, testing::AnyOf(CodecError::None, CodecError::NotImplemented));
            // Counting the successes pins the set of routes: 252 of the 441 pairs must convert, so
            // a route lost or gained fails even though both error codes are accepted above.
            routes += outcome.error == CodecError::None;
        }
    }
    // 16 formats reach YUV420, which reaches 15; 8 more to themselves; 1 more to grey; grey to 3 BGR formats.
    EXPECT_EQ(routes, 16 * 15 + 8 + 1 + 3);
}

TEST(ColorConversion, TurnsBottomUpPicturesOverAndReportsMisuse) {
    const auto filter = createColorFormatConverter();
    const auto bottomUp = describe(BGR24, 1, 2);
    bottomUp->setFrameBottomUp(true);
    // One BGR24 pixel per row leaves a fourth byte of padding. The source's first row in memory is
    // the picture's bottom one, so it comes last in the top-down target.
    EXPECT_THAT(run(filter, bottomUp, describe(BGR32, 1, 2), {1, 2, 3, 0, 4, 5, 6, 0}).picture,
                ElementsAre(4, 5, 6, 0, 1, 2, 3, 0));
    // A target of another height is refused, and so is a buffer of 3 bytes for 2 by 2 grey
    // samples. Both calls reuse the filter that has just succeeded.
    EXPECT_EQ(run(filter, describe(GRAY, 2, 2), describe(GRAY, 2, 1), Bytes(4)).error, CodecError::InvalidParameter);
    EXPECT_EQ(run(filter, describe(GRAY, 2, 2), describe(GRAY, 2, 2), Bytes(3)).error, CodecError::InvalidParameter);
}

// `sizes` holds source width, source height, target width and target height, in that order.
Outcome resize(ColorFormat format, const Bytes& picture, std::array<int, 4> sizes, ResizeParams params) {
    return run(createVideoResizer(), describe(format, sizes[0], sizes[1]), describe(format, sizes[2], sizes[3]),
               picture, &params);
}

ResizeParams withMethod(int method) {
    ResizeParams params;
    params.interpolationMethod = method;
    return params;
}

// Methods are paired with the scaler flags of ffmpeg that they should resemble. The two
// implementations may round and weight differently, so at least 35 dB is asked instead of equal
// bytes.
TEST(Resizing, AgreesWithTheReferee) {
    const struct {
        int method;
        const char* flags;
        ColorFormat format;
        const char* pixelFormat;
    } cases[] = {
        {1, "neighbor", YUV420, "yuv420p"}, {2, "bilinear", YUV420, "yuv420p"},
        {4, "bicubic", YUV420, "yuv420p"},  {8, "area", YUV420, "yuv420p"},
        {16, "lanczos", YUV420, "yuv420p"}, {4, "bicubic", NV12, "nv12"},
        {4, "bicubic", YUY2, "yuyv422"},    {4, "bicubic+full_chroma_int+full_chroma_inp", BGR24, "bgr24"},
    };
    for (const auto& c : cases) {
        const Bytes picture =
            test::referee::Ffmpeg(std::string("-f lavfi -i mandelbrot=size=320x240,gblur=1 -frames:v 1 -pix_fmt ") +
                                  c.pixelFormat + " -f rawvideo -");
        // The first size shrinks the picture in both directions and the second enlarges it. Both
        // widths are multiples of 4, which keeps BGR24 rows free of padding as in ffmpeg's raw
        // output.
        for (const auto& [width, height] : {std::pair(212, 130), {500, 378}}) {
            const std::string scale =
                "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=" + c.flags;
            EXPECT_GT(test::Psnr(resize(c.format, picture, {320, 240, width, height}, withMethod(c.method)).picture,
                                 refereeFilter(picture, c.pixelFormat, 320, 240, scale)),
                      35)
                << c.pixelFormat << " " << scale;
        }
    }
}

// Each output sample is a weighted sum, so weights that add up to slightly less than one would
// turn 251 into 250. The sizes cover a collapse to one sample, a strong reduction and an
// enlargement.
TEST(Resizing, KeepsAFlatPictureExact) {
    for (const int method : {1, 2, 4, 8, 16}) {
        for (const int size : {1, 7, 201}) {
            EXPECT_EQ(resize(GRAY, Bytes(99 * 99, 251), {99, 99, size, size}, withMethod(method)).picture,
                      Bytes(size * size, 251));
        }
    }
}

TEST(Resizing, CropsAndPadsAsTheRefereeDoes) {
    ResizeParams params = withMethod(4);
    params.cropLeft = 4, params.cropRight = 8, params.cropTop = 2;
    params.padLeft = 6, params.padRight = 2, params.padBottom = 4;
    const Bytes picture = noiseIn(YUV420);
    // Cropping leaves 48 - 4 - 8 = 36 by 8 - 2 = 6, and padding makes it 44 by 10. The area inside
    // the padding equals the cropped one, so nothing is scaled and the bytes can be compared
    // exactly.
    const Bytes expected = refereeFilter(picture, "yuv420p", kWidth, kHeight, "crop=36:6:4:2,pad=44:10:6:0");
    EXPECT_TRUE(SameBytes(resize(YUV420, picture, {kWidth, kHeight, 44, 10}, params).picture, expected));

    params.padColor = 0x0000FF;  // Its two chroma values differ.
    // The same job done in NV12 and in YUV420 must agree; the format changes only reorder samples,
    // so a difference, such as exchanged pad chroma, stems from the resizer.
    const Bytes interleaved =
        resize(NV12, convert(YUV420, NV12, picture).picture, {kWidth, kHeight, 44, 10}, params).picture;
    EXPECT_TRUE(SameBytes(convert(NV12, YUV420, interleaved, 44, 10).picture,
                          resize(YUV420, picture, {kWidth, kHeight, 44, 10}, params).picture));

    // Odd offsets fall between chroma samples and must still be accepted. At a target width of 6
    // the padding of 3 + 3 leaves no room for the picture, which is an invalid parameter; cropping
    // and padding BGR565 is unsupported instead.
    params.cropLeft = params.padLeft = params.padRight = params.padBottom = 3;
    EXPECT_EQ(resize(YUV420, picture, {kWidth, kHeight, 45, 11}, params).error, CodecError::None);
    EXPECT_EQ(resize(YUV420, picture, {kWidth, kHeight, 6, 10}, params).error, CodecError::InvalidParameter);
    EXPECT_EQ(resize(BGR565, noiseIn(BGR565), {kWidth, kHeight, 44, 10}, params).error, CodecError::Unsupported);
}

TEST(Resizing, MeansThePicturesTopInABottomUpPicture) {
    const auto info = describe(BGR32, 1, 2);
    info->setFrameBottomUp(true);
    ResizeParams params;
    // In memory the bottom row, of ones, comes first. Cropping the bottom removes it, the row of
    // twos becomes the bottom, and the pad row at the top is stored last. The colour 0x070809 is
    // red 7, green 8, blue 9, hence the bytes 9, 8, 7.
    params.cropBottom = params.padTop = 1;
    params.padColor = 0x070809;
    EXPECT_THAT(run(createVideoResizer(), info, info, {1, 1, 1, 0, 2, 2, 2, 0}, &params).picture,
                ElementsAre(2, 2, 2, 0, 9, 8, 7, 0));
}

// A 4:2:0 picture whose first field is dark and whose second is light, in every plane: the two moments of an
// interlaced frame at their most different.
Bytes TwoFields(int width, int height) {
    Bytes picture;
    for (const int planeHeight : {height, height / 2, height / 2}) {
        // The picture is empty only before the first plane, so luma gets the full width and both
        // chroma planes half of it.
        const int planeWidth = picture.empty() ? width : width / 2;
        for (int y = 0; y < planeHeight; ++y) picture.insert(picture.end(), planeWidth, y % 2 ? 200 : 40);
    }
    return picture;
}

// Rows of the output's first plane that are not of one flat value: where the fields were blended.
int BlendedRows(const Bytes& picture, int width, int height) {
    int blended = 0;
    for (int y = 0; y < height; ++y) {
        // Even rows belong to the dark field and odd rows to the light one, whatever the output
        // height. A row also counts if it holds the other field's value, so swapped fields are
        // caught as well.
        const uint8_t expected = y % 2 ? 200 : 40;
        const auto row = std::span(picture).subspan(static_cast<size_t>(y) * width, width);
        blended += std::ranges::any_of(row, [&](uint8_t value) { return std::abs(value - expected) > 1; });
    }
    return blended;
}

// The field order changes which field comes first in time, not which rows belong to it, so both
// orders must leave the rows unmixed. At height 24 each field still has 6 rows of chroma.
TEST(Resizing, KeepsTheFieldsOfInterlacedPicturesApart) {
    const struct {
        ScanType scan;
        int height;
        bool byField;
    } cases[] = {
        {ScanType::TopFieldFirst, 96, true},
        {ScanType::BottomFieldFirst, 24, true},
        {ScanType::Progressive, 96, false},
        {ScanType::TopFieldFirst, 90, false},  // 45 rows of chroma do not split between two fields
    };
    for (const auto& [scan, height, byField] : cases) {
        const auto from = describe(YUV420, 32, 48);
        const auto to = describe(YUV420, 64, height);
        from->setScanType(scan);
        to->setScanType(scan);
        ResizeParams params;
        const auto resized = run(createVideoResizer(), from, to, TwoFields(32, 48), &params);
        ASSERT_EQ(resized.error, CodecError::None);
        if (byField) {
            EXPECT_EQ(BlendedRows(resized.picture, 64, height), 0) << height;
        } else {
            // Scaling the frame as a whole mixes neighbouring rows of 40 and 200. Asking for more
            // than a quarter of the rows, 24 of 96, also shows that the pattern can reveal
            // blending.
            EXPECT_GT(BlendedRows(resized.picture, 64, height), height / 4) << height;
        }
    }
}

}  // namespace
}  // namespace dazud::codecs::filter_test
