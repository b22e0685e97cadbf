#include <gmock/gmock.h>

#include <climits>
#include <thread>

#include "codecs/video_filters/filter_support.h"

namespace dazud::codecs::filter_test {
namespace {

using enum ColorFormat;
using testing::ElementsAre;

Outcome deinterlace(const RefPtr<VideoStreamInfo>& info, const Bytes& picture, int method) {
    DeinterlaceParams params;
    params.method = method;
    return run(createDeinterlaceFilter(), info, info, picture, &params);
}

// The sample that `method` puts in a row of the second field; `at` takes a row and a column offset.
int modelSample(int method, bool topFirst, const std::function<int(int, int)>& at) {
    const int above = at(-1, 0), own = at(0, 0), below = at(1, 0);
    const int median = std::clamp(own, std::min(above, below), std::max(above, below));
    if (method == 1) return topFirst ? above : below;
    if (method == 2) return (64 * above + 128 * own + 64 * below) >> 8;
    if (method == 3) return median;
    if (method == 5) return std::abs(own - median) < 6 ? own : median;
    if (method == 4) {
        const int slope = std::ranges::min({0, 1, -1}, {}, [&](int s) { return std::abs(at(-1, s) - at(1, -s)); });
        return (at(-1, slope) + at(1, -slope) + 1) >> 1;
    }
    const int t = 8 * own - 4 * at(-2, 0) - 4 * at(2, 0);
    const int v = (at(-3, 0) + 7 * above + 7 * below + at(3, 0) + t + 8) >> 4;
    return std::abs(t) < 17 ? std::clamp(v, std::min(above, below), std::max(above, below)) : std::clamp(v, 0, 255);
}

TEST(Deinterlacing, FollowsEachMethodsFormula) {
    constexpr int kSize = 50;
    const auto info = describe(GRAY, kSize, kSize);
    Bytes picture = noise(*info);
    for (uint8_t& sample : std::span(picture).first(picture.size() / 2)) sample %= 16;  // Near the thresholds.

    for (const bool topFirst : {true, false}) {
        info->setScanType(topFirst ? ScanType::TopFieldFirst : ScanType::BottomFieldFirst);
        for (int method = 1; method <= 6; ++method) {
            const Bytes result = deinterlace(info, picture, method).picture;
            ASSERT_EQ(result.size(), picture.size());
            for (int i = 3 * kSize; i < kSize * (kSize - 3); ++i) {
                if (i % kSize == 0 || i % kSize == kSize - 1) continue;
                const bool kept = method != 2 && (i / kSize % 2 == 0) == topFirst;
                const auto at = [&](int row, int column) { return picture[i + row * kSize + column]; };
                ASSERT_EQ(result[i], kept ? picture[i] : modelSample(method, topFirst, at))
                    << "method " << method << " at " << i;
            }
        }
    }
}

TEST(Deinterlacing, HandlesOddHeightsAndRefusesWhatItCannotDo) {
    EXPECT_THAT(deinterlace(describe(GRAY, 1, 3), {1, 2, 3}, 1).picture, ElementsAre(2, 2, 2));
    EXPECT_THAT(deinterlace(describe(GRAY, 1, 3), {8, 0, 16}, 2).picture, ElementsAre(8, 6, 16));
    EXPECT_EQ(deinterlace(describe(GRAY, 1, 9), Bytes(9), 6).error, CodecError::Failed);
    EXPECT_EQ(deinterlace(describe(GRAY, 1, 8), Bytes(8), 7).error, CodecError::InvalidParameter);
    EXPECT_EQ(deinterlace(describe(YUY2, 2, 8), Bytes(32), 3).error, CodecError::InvalidParameter);
}

// Each output as the number of the input that it shows, and its time in milliseconds.
using Shown = std::vector<std::pair<int, long>>;

Shown retime(double rate, const std::vector<double>& times, bool realTime = false) {
    const auto info = describe(GRAY, 1, 1);
    info->setFrameRate(rate);
    FrameRateParams params;
    params.realTime = realTime;
    const auto filter = createFrameRateConverter();
    Shown shown;
    if (!filter->open(info.get(), info.get(), &params)) return shown;
    for (uint8_t index = 0; index < times.size(); ++index) {
        if (realTime) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const auto input = sampleOf(Bytes{index}, times[index]); !isEmpty(input.get());) {
            const auto output = roomFor(*filter);
            if (!filter->process(input.get(), output.get())) return {};
            if (!isEmpty(output.get())) shown.emplace_back(output->bytes()[0], std::lround(1000 * output->startTime()));
        }
    }
    for (auto output = roomFor(*filter);; output = roomFor(*filter)) {
        if (!filter->process(nullptr, output.get())) return {};
        if (isEmpty(output.get())) break;
        shown.emplace_back(output->bytes()[0], std::lround(1000 * output->startTime()));
    }
    return shown;
}

TEST(FrameRateConversion, DropsAndRepeatsPictures) {
    EXPECT_EQ(retime(50, {1, 1.04, 1.08}), (Shown{{0, 1000}, {0, 1020}, {1, 1040}, {1, 1060}, {2, 1080}}));
    EXPECT_EQ(retime(25, {0, 0.02, 0.039, 0.06, 0.08}), (Shown{{0, 0}, {2, 40}, {4, 80}}));
    EXPECT_EQ(retime(25, {-0.5, 0.04}), (Shown{{0, 0}, {1, 40}}));
    EXPECT_EQ(retime(0, {0}), Shown{});
    // Far behind the wall clock after the second picture, it starts afresh and does not fill the gap.
    EXPECT_EQ(retime(1000, {0, 0.001, 5}, true), (Shown{{0, 0}, {1, 1}, {2, 5000}}));
}

// A clock that leaps by a day, or falls back by 5 s, started again: the pictures after it follow on from the ones
// before, none lost and no gap filled. A gap of a few seconds is kept and filled.
TEST(FrameRateConversion, GoesOnAcrossAClockThatLeapsOrStartsAgain) {
    const Shown onwards{{0, 10000}, {1, 10040}, {2, 10080}, {3, 10120}};
    EXPECT_EQ(retime(25, {10, 10.04, 86410, 86410.04}), onwards);
    EXPECT_EQ(retime(25, {10, 10.04, 5, 5.04}), onwards);
    const Shown gap = retime(25, {10, 10.04, 12, 12.04});
    ASSERT_EQ(gap.size(), 52u);
    EXPECT_EQ(gap[49], (std::pair<int, long>{1, 11960}));
    EXPECT_EQ(gap[50], (std::pair<int, long>{2, 12000}));
}

// Pictures at two a second through a converter to 25: how many come out, draining included.
int retimedCount(const std::vector<double>& times, double end, double inputRate) {
    const auto input = describe(GRAY, 1, 1);
    input->setFrameRate(inputRate);
    const auto output = describe(GRAY, 1, 1);
    output->setFrameRate(25);
    const auto filter = createFrameRateConverter();
    FrameRateParams params;
    if (!filter->open(input.get(), output.get(), &params)) return -1;
    int count = 0;
    for (size_t index = 0; index < times.size(); ++index) {
        const auto picture = sampleOf(Bytes{1}, times[index]);
        if (index + 1 == times.size()) picture->setEndTime(end);
        while (!isEmpty(picture.get())) {
            const auto sample = roomFor(*filter);
            if (!filter->process(picture.get(), sample.get())) return -1;
            count += isEmpty(sample.get()) ? 0 : 1;
        }
    }
    for (auto sample = roomFor(*filter); filter->process(nullptr, sample.get()) && !isEmpty(sample.get());
         sample = roomFor(*filter)) {
        ++count;
    }
    return count;
}

// Ten pictures at two a second give 125 pictures at 25, 5 s, as ffmpeg's "-r 25" makes them: the last is repeated
// until its own end, else for a picture of its stream's rate, else for as long as the one before it.
TEST(FrameRateConversion, GivesTheLastPictureItsOwnDuration) {
    std::vector<double> times;
    for (int picture = 0; picture < 10; ++picture) times.push_back(0.5 * picture);
    EXPECT_EQ(retimedCount(times, -1, 2), 125);
    EXPECT_EQ(retimedCount(times, -1, 0), 125);
    EXPECT_EQ(retimedCount(times, 4.6, 0), 115);
    EXPECT_EQ(retimedCount({0}, -1, 2), 13);
    EXPECT_EQ(retimedCount({0}, -1, 0), 1);
    // Pictures that all end within the first half of the first slot are still shown in it: pictures never become none.
    EXPECT_EQ(retimedCount({0, 0.005}, 0.01, 0), 1);
}

VideoOverlayParams overlayOf(const RefPtr<VideoStreamInfo>& format, const Bytes& picture) {
    VideoOverlayParams params;
    params.foregroundBufferFormat = format;
    params.foregroundBuffer = createMediaBuffer(picture);
    params.foregroundAlpha = params.backgroundAlpha = 1;
    return params;
}

TEST(Overlay, FollowsEachOperatorsFormula) {
    const auto info = describe(BGRA32, 16, 16);
    const Bytes back = noise(*info);
    const Bytes front(back.rbegin(), back.rend());
    VideoOverlayParams params = overlayOf(info, front);
    params.foregroundAlpha = 0.5;

    for (params.mode = 0; params.mode <= 6; ++params.mode) {
        Bytes expected(back.size());
        for (size_t i = 0; i < back.size(); ++i) {
            const double a = front[i | 3] / 2 / 255.0, b = back[i | 3] / 255.0;
            const std::pair<double, double> shares[] = {{1, 1 - a}, {1, 1 - a},     {b, 0}, {1 - b, 0},
                                                        {b, 1 - a}, {1 - b, 1 - a}, {1, 1}};
            const double frontValue = i % 4 == 3 ? 255 : front[i], backValue = i % 4 == 3 ? 255 : back[i];
            const double value =
                frontValue * a * shares[params.mode].first + backValue * b * shares[params.mode].second;
            expected[i] = static_cast<uint8_t>(std::min(value, 255.0));
        }
        // Up to four products are each rounded down.
        EXPECT_LE(test::MaxDifference(run(createVideoOverlay(), info, info, back, &params).picture, expected), 3)
            << params.mode;
    }
    EXPECT_EQ(params.foregroundBuffer->dataSize(), std::ssize(front));
}

TEST(Overlay, IsDrawnWholeAndClippedToThePicture) {
    const auto video = describe(YUV420, 4, 4);
    Bytes black(24, 128);
    std::fill_n(black.begin(), 16, 16);
    VideoOverlayParams white = overlayOf(describe(GRAY, 3, 3), Bytes(9, 255));

    const struct {
        int x, y;
        std::vector<int> covered;
    } cases[] = {{2, 0, {2, 3, 6, 7, 10, 11}},
                 {1, 1, {5, 6, 7, 9, 10, 11, 13, 14, 15}},
                 {3, 3, {15}},
                 {-1, -1, {0, 1, 4, 5}},
                 {4, 0, {}},
                 {INT_MIN, INT_MAX, {}}};
    for (const auto& c : cases) {
        white.locationX = c.x, white.locationY = c.y;
        Bytes expected = black;
        for (const int pixel : c.covered) expected[pixel] = 235;
        const auto filter = createVideoOverlay();
        EXPECT_EQ(run(filter, video, video, black, &white).picture, expected);

        const auto inPlace = sampleOf(black);
        EXPECT_TRUE(filter->process(inPlace.get(), nullptr));
        EXPECT_TRUE(test::SameBytes(inPlace->bytes(), expected));
    }
}

// A chroma sample that the foreground covers in part takes the mean of the chroma of its four pixels (ITU-R BT.601:
// red has Cb 90.3 and Cr 240, black 128 and 128); the luma of the three that it leaves keeps its value.
TEST(Overlay, MixesAChromaSampleThatItCoversInPart) {
    const auto video = describe(YUV420, 2, 2);
    const Bytes black = {16, 16, 16, 16, 128, 128};
    VideoOverlayParams red = overlayOf(describe(BGR32, 1, 1), Bytes{0, 0, 255, 0});
    red.locationX = red.locationY = 1;
    const Bytes drawn = run(createVideoOverlay(), video, video, black, &red).picture;
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_EQ(Bytes(drawn.begin(), drawn.begin() + 3), Bytes(3, 16));
    EXPECT_NEAR(drawn[3], 81, 1);  // 0.257 x 255 + 16
    EXPECT_NEAR(drawn[4], (90.3 + 3 * 128) / 4, 1);
    EXPECT_NEAR(drawn[5], (240 + 3 * 128) / 4.0, 1);
}

TEST(ImageDecoder, DescribesThePictureAndPadsItsRows) {
    const auto file = test::referee::Fixture("red.png", "-f lavfi -i color=red:size=1x2,format=rgb24 -frames:v 1");
    const auto decoder = createImageDecoder();
    ASSERT_TRUE(decoder->open(nullptr, nullptr, nullptr));
    const auto output = createMediaSample();
    ASSERT_TRUE(decoder->process(sampleOf(test::ReadFile(file), kNoTime).get(), output.get()));
    EXPECT_TRUE(test::SameBytes(output->bytes(), Bytes{0, 0, 255, 0, 0, 0, 255, 0}));
    EXPECT_EQ(output->startTime(), 0.0);
    EXPECT_EQ(asVideo(decoder->outputStreamInfo())->colorFormat(), BGR24);

    const auto junk = sampleOf(Bytes(20, 'B'));
    EXPECT_FALSE(decoder->process(junk.get(), output.get()));
    EXPECT_TRUE(decoder->error()->is(CodecError::Failed));
    EXPECT_NE(std::u16string_view(decoder->error()->hint()), u"");
    EXPECT_EQ(junk->bytes().size(), 20u);
}

}  // namespace
}  // namespace dazud::codecs::filter_test
