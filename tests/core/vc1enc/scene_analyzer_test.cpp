// The look-ahead that types frames and finds changes of scene.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/vc1enc/scene_analyzer.h"

namespace qre {
namespace {

// Feeds synthetic 4:2:0 frames to a SceneAnalyzer and compares the picture types, structures and
// times that it hands out. Picture and Stripes make content so unlike that going from one to the
// other is a change of scene. Analyse runs a whole sequence: the analyser answers one frame late,
// so the first call yields nothing, each later one yields the frame before, and a null input then
// drains the last. The other tests drive the analyser directly, for its errors, frame sizes and
// analysis size.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

// A 4:2:0 frame of noise from `seed`.
std::vector<uint8_t> Picture(unsigned seed) {
    std::vector<uint8_t> samples(kWidth * kHeight * 3 / 2);
    // The standard fixes the output of mt19937, so a seed gives the same frame on every platform.
    std::mt19937 random(seed);
    for (uint8_t& sample : samples) sample = static_cast<uint8_t>(random() % 256);
    return samples;
}

// Diagonal stripes, nothing like noise.
std::vector<uint8_t> Stripes() {
    std::vector<uint8_t> samples(kWidth * kHeight * 3 / 2, 128);
    for (int y = 0; y < kHeight; ++y) {
        // The values run from 0 to 31 * 8 = 248 and so fit a byte. The chroma planes stay at a
        // neutral 128.
        for (int x = 0; x < kWidth; ++x) samples[y * kWidth + x] = static_cast<uint8_t>((x + y) % 32 * 8);
    }
    return samples;
}

// Passes the frames, then drains; the types and structures handed out, in order.
struct Outcome {
    std::string types;
    std::vector<PictureStructure> structures;
    std::vector<double> times;
};

Outcome Analyse(const std::vector<std::vector<uint8_t>*>& frames, uint32_t gop, uint32_t bPictures,
                uint32_t interlaceMode = 0) {
    SceneAnalyzer analyser;
    SceneAnalyzerParams params;
    params.gopLength = gop;
    params.bPictures = bPictures;
    params.interlaceMode = interlaceMode;
    EXPECT_EQ(analyser.Init(&params), Status::Ok);
    Outcome outcome;
    const auto take = [&](VideoData& out) {
        // The type's number picks the letter, so a frame left without a type shows up as a
        // question mark.
        outcome.types += "?IPB"[static_cast<int>(out.frameType)];
        outcome.structures.push_back(out.pictureStructure);
        outcome.times.push_back(out.GetStartTime());
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        VideoData in;
        EXPECT_EQ(in.Init(kWidth, kHeight, ColorFormat::YUV420), Status::Ok);
        EXPECT_EQ(in.SetBufferPointer(frames[i]->data(), frames[i]->size()), Status::Ok);
        in.SetTime(static_cast<double>(i), 0.0);
        VideoData out;
        const Status status = analyser.GetFrame(&in, &out);
        EXPECT_EQ(status, i == 0 ? Status::NotEnoughData : Status::Ok) << i;
        if (status == Status::Ok) take(out);
    }
    VideoData out;
    if (analyser.GetFrame(nullptr, &out) == Status::Ok) take(out);
    // One null input has drained the frame held back, so a second finds nothing.
    EXPECT_EQ(analyser.GetFrame(nullptr, &out), Status::NotEnoughData);
    return outcome;
}

TEST(Vc1SceneAnalyzer, FollowsTheGopPatternInOneScene) {
    std::vector<uint8_t> still = Picture(1);
    const std::vector<std::vector<uint8_t>*> frames(14, &still);
    const Outcome outcome = Analyse(frames, 12, 2);
    EXPECT_EQ(outcome.types, "IPBBPBBPBBPPIP");
    EXPECT_EQ(outcome.structures, std::vector(14, PictureStructure::Frame));
    for (int i = 0; i < 14; ++i) EXPECT_EQ(outcome.times[i], i);
}

TEST(Vc1SceneAnalyzer, StartsAnIntraPictureAtAChangeOfScene) {
    std::vector<uint8_t> first = Stripes();
    std::vector<uint8_t> second = Picture(2);
    std::vector<std::vector<uint8_t>*> frames(6, &first);
    // Resizing keeps the six stripe frames and appends four of noise, so the scene changes at
    // index 6.
    frames.resize(10, &second);
    // The B picture before the change becomes P.
    EXPECT_EQ(Analyse(frames, 12, 2).types, "IPBBPPIPBB");
    frames.assign(5, &first);
    frames.resize(8, &second);
    EXPECT_EQ(Analyse(frames, 0, 0).types, "IPPPPIPP");
}

TEST(Vc1SceneAnalyzer, FindsFramesThatAreBetterCodedAsFields) {
    // Lines of two pictures interleaved, as a moving object between two fields; and the stripes alone.
    std::vector<uint8_t> combed = Stripes();
    const std::vector<uint8_t> noise = Picture(5);
    // Odd luma lines come from the noise and even ones stay stripes, so each field is consistent
    // but neighbouring lines do not match.
    for (int y = 1; y < kHeight; y += 2) std::copy_n(&noise[y * kWidth], kWidth, &combed[y * kWidth]);
    std::vector<uint8_t> plain = Stripes();
    EXPECT_EQ(Analyse({&combed, &combed, &combed}, 12, 0, 2).structures,
              std::vector(3, PictureStructure::TopFieldFirst));
    EXPECT_EQ(Analyse({&combed, &combed}, 12, 0, 3).structures, std::vector(2, PictureStructure::BottomFieldFirst));
    // The mode permits fields and gives their order, but does not force them: plain stripes stay a
    // frame.
    EXPECT_EQ(Analyse({&plain, &plain}, 12, 0, 2).structures, std::vector(2, PictureStructure::Frame));
}

TEST(Vc1SceneAnalyzer, HandsOutNothingBeforeItsSecondFrame) {
    SceneAnalyzer analyser;
    VideoData out;
    EXPECT_EQ(analyser.GetFrame(nullptr, &out), Status::NotInitialized);
    SceneAnalyzerParams params;
    EXPECT_EQ(analyser.Init(nullptr), Status::NullArgument);
    ASSERT_EQ(analyser.Init(&params), Status::Ok);
    EXPECT_EQ(analyser.GetFrame(nullptr, &out), Status::NotEnoughData);
    MediaData notAPicture;
    // The analyser is empty here too, yet the status is not NotEnoughData: the output's type is
    // checked first.
    EXPECT_EQ(analyser.GetFrame(nullptr, &notAPicture), Status::NullArgument);
    EXPECT_EQ(analyser.GetInfo(&params), Status::NotImplemented);
}

TEST(Vc1SceneAnalyzer, TakesFramesOfEverySize) {
    for (const auto& [width, height] : {std::pair{16, 16}, {18, 18}, {720, 576}, {1920, 1080}}) {
        SceneAnalyzer analyser;
        SceneAnalyzerParams params;
        params.gopLength = 12;
        params.bPictures = 2;
        ASSERT_EQ(analyser.Init(&params), Status::Ok);
        // A picture that pans by a sample a frame.
        std::vector<uint8_t> wide(static_cast<size_t>(width + 8) * height * 3 / 2);
        std::mt19937 random(3);
        for (uint8_t& sample : wide) sample = static_cast<uint8_t>(random());
        std::vector<uint8_t> samples(static_cast<size_t>(width) * height * 3 / 2);
        std::string types;
        for (int frame = 0; frame < 4; ++frame) {
            // Reads line i / width at the wider stride, shifted by the frame number. For width 16,
            // i = 17 and frame 2 that is 1 * 24 + 1 + 2 = 27.
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = wide[i / width * (width + 8) + i % width + frame];
            VideoData in;
            ASSERT_EQ(in.Init(width, height, ColorFormat::YUV420), Status::Ok);
            ASSERT_EQ(in.SetBufferPointer(samples.data(), samples.size()), Status::Ok);
            VideoData out;
            const Status status = analyser.GetFrame(&in, &out);
            ASSERT_EQ(status, frame == 0 ? Status::NotEnoughData : Status::Ok) << width;
            if (status == Status::Ok) types += "?IPB"[static_cast<int>(out.frameType)];
        }
        // The third is B or, where noise matches itself two frames on less well than one frame on, P.
        EXPECT_EQ(types.substr(0, 2), "IP") << width;
        // Four frames went in and the last was not drained, so three types came out.
        EXPECT_EQ(types.size(), 3U) << width;
    }
}

TEST(Vc1SceneAnalyzer, AnalysesAPictureAboutThreeHundredSamplesWide) {
    // Width and height shrink separately: 1280 x 720 is divided by 4 and by 3. 352 x 288 is kept
    // whole, and 18 x 18 is cut to 16 x 16.
    const std::pair<std::pair<int, int>, std::pair<int, int>> cases[] = {
        {{1920, 1080}, {320, 268}}, {{1280, 720}, {320, 240}}, {{720, 576}, {360, 288}}, {{1440, 1080}, {360, 268}},
        {{352, 288}, {352, 288}},   {{1000, 500}, {320, 240}}, {{18, 18}, {16, 16}},
    };
    for (const auto& [size, analysed] : cases)
        EXPECT_EQ(SceneAnalyzer::AnalysisSize(size.first, size.second), analysed) << size.first;
}

}  // namespace
}  // namespace qre
