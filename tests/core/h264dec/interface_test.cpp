// The decoder's operations: input forms, delay, times, descriptions and speed control.
#include "core/syntax/h264/configuration_record.h"
#include "platform/processor.h"
#include "stream_writer.h"

namespace qre::h264::testbed {
namespace {

using testing::ElementsAre;

// Frames 1 to 5, sent as 1, 3, 2, 5, 4.
std::vector<Bytes> ReorderedSlices() {
    // The order count is twice the frame's place, so 0, 4, 2, 8, 6 sort to frames 1 to 5. Frames 2
    // and 4 are not references, and frame_num advances just after a reference, which is why 2
    // occurs twice.
    return {Slice({.idr = true}, Flat(1)), Slice({.frameNum = 1, .order = 4}, Flat(3)),
            Slice({.reference = false, .frameNum = 2, .order = 2}, Flat(2)),
            Slice({.frameNum = 2, .order = 8}, Flat(5)),
            Slice({.reference = false, .frameNum = 3, .order = 6}, Flat(4))};
}

TEST(H264Interface, FramesLeaveAsEarlyAsTheStreamOrTheCallerAllows) {
    // A VUI whose last two values are one reordered frame and a buffer of three frames.
    const std::string oneReordered = "1 0000 0 00 0 1 1 ue:0 ue:0 ue:9 ue:9 ue:1 ue:3";
    // Each case starts from no VUI, no override and normal speed. Under those defaults nothing
    // leaves before draining, as the stream gives no hint that a frame can go early.
    const struct {
        std::string vui = "0";
        int override = -1;
        double playbackRate = 1;
        // At a playback rate of 2 this is the order of decoding, since frames are no longer held
        // for sorting.
        std::vector<int> beforeDraining;
    } cases[] = {
        {},
        {.vui = oneReordered, .beforeDraining = {1, 2, 3, 4}},
        {.override = 3, .beforeDraining = {1, 2, 3, 5, 4}},  // Too small for three references and a waiting frame.
        {.override = 4, .beforeDraining = {1, 2, 3, 4}},
        {.playbackRate = 2, .beforeDraining = {1, 3, 2, 5, 4}},
    };
    for (const auto& test : cases) {
        H264VideoDecoderParams params = Decoding::WithThreads(1);
        params.maxDecFrameBuffering = test.override;
        params.playbackRate = test.playbackRate;
        Decoding decoding(params);
        // Delimiters show that the last picture is complete without adding another. Otherwise it
        // would still be open when the early frames are compared.
        const Bytes delimiter = Unit(0x09, "000");
        const Bytes stream =
            Concatenate({Sequence({.vui = test.vui}), Concatenate(ReorderedSlices()), delimiter, delimiter, delimiter});
        ASSERT_EQ(decoding.Feed(stream), Status::Ok);
        // Checked without draining, as that would deliver the held frames in each case and hide
        // the difference.
        EXPECT_EQ(decoding.FirstSamples(), test.beforeDraining) << "case " << &test - cases;
    }
}

// Each thread beyond the first holds back one frame. A default count follows the processors no further than an
// explicit one may go, so that memory and delay do not grow with the machine.
TEST(H264Interface, HoldsBackAFrameForEachThreadAndTakesAtMostSixteen) {
    constexpr size_t kFrames = 60;
    std::vector<Bytes> units = {Sequence()};
    for (size_t i = 0; i < kFrames; ++i) {
        const int number = static_cast<int>(i);
        // frame_num wraps after 15 while the order count runs on to 118, so output order is
        // decoding order and no reordering adds to the delay under test.
        units.push_back(Slice({.idr = i == 0, .frameNum = number % 16, .order = 2 * number}, Flat(16 + number)));
    }
    const Bytes stream = Concatenate(units);
    // The frames delivered before the end of the stream, and the threads that the decoder reports.
    const auto decode = [&](int threads) {
        Decoding decoding(Decoding::WithThreads(threads));
        EXPECT_EQ(decoding.Feed(stream), Status::Ok);
        // Has to be counted before Drain, which releases whatever the threads hold back.
        const size_t early = decoding.pictures.size();
        H264VideoDecoderParams params;
        EXPECT_EQ(decoding.decoder.GetInfo(&params), Status::Ok);
        EXPECT_EQ(decoding.Drain(), Status::Ok);
        // Threads may delay frames but not lose them.
        EXPECT_EQ(decoding.pictures.size(), kFrames);
        return std::pair(early, params.numThreads);
    };
    // The run on one thread gives the delay that the stream itself causes; the runs below are
    // measured against it.
    const auto [unthreaded, one] = decode(1);
    ASSERT_EQ(one, 1);
    const int byDefault = std::min(platform::ProcessorCount(), 16);
    // Pairs of the count asked for and the count expected. 64 is cut to 16, and 0 asks for the
    // default.
    for (const auto& [asked, expected] : {std::pair(2, 2), {5, 5}, {16, 16}, {64, 16}, {0, byDefault}}) {
        const auto [early, threads] = decode(asked);
        EXPECT_EQ(threads, expected) << asked;
        // Two threads hold back two frames and sixteen hold back sixteen, but a single thread
        // holds back none, which matters where the default comes to one.
        EXPECT_EQ(unthreaded - early, size_t(expected > 1 ? expected : 0)) << asked;
    }
}

TEST(H264Interface, TimesFollowTheirPicturesAndAreContinuedWhereAbsent) {
    for (const double givenRate : {0.0, 30000 / 1001.0}) {
        H264VideoDecoderParams params;
        params.info.frameRate = givenRate;
        Decoding decoding(params);
        // Times are given in decoding order, so 10 belongs to frame 1 and 20 to frame 3.
        const double times[] = {10, 20, kUnknownTime, kUnknownTime, kUnknownTime};
        ASSERT_EQ(decoding.Feed(Sequence()), Status::Ok);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(decoding.Feed(ReorderedSlices()[i], times[i]), Status::Ok);
        ASSERT_EQ(decoding.Drain(), Status::Ok);
        // Without a given rate, 15 frames per second are assumed.
        const double step = 1 / (givenRate > 0 ? givenRate : 15);
        // In output order, a picture without a time follows the one before it by a step. Frame 2
        // gets 10 + 1/15 at the assumed rate, and frame 3 returns to its own 20.
        const double expected[] = {10, 10 + step, 20, 20 + step, 20 + 2 * step};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(decoding.pictures.at(i).description.GetStartTime(), expected[i], 1e-9);
    }
}

TEST(H264Interface, ResetKeepsTheConfigurationRecordWhileThreadsAreAtWork) {
    const auto sets = SplitUnits(Sequence());
    // The parameter sets are in this record and nowhere in the data fed later, so the slices
    // decode only if Reset keeps them.
    const Bytes record = WriteConfigurationRecord({.lengthSize = 2, .sps = {sets[0]}, .pps = {sets[1]}});
    MediaData initialData{ByteSpan(record)};
    H264VideoDecoderParams params = Decoding::WithThreads(8);
    params.info.streamSubType = VideoStreamSubType::Avc1;
    params.initialData = &initialData;
    Decoding decoding(params);
    for (int round = 0; round < 20; ++round) {
        // From the second round on, the pictures of the round before are still in the decoder.
        ASSERT_EQ(decoding.decoder.Reset(), Status::Ok);
        for (const Bytes& slice : ReorderedSlices()) {
            const Bytes unit = SplitUnits(slice).front();
            // The length in front of each unit takes two bytes, high byte first, to match
            // lengthSize: 300 bytes give 1 and 44.
            const Bytes length = {static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())};
            ASSERT_EQ(decoding.Feed(Concatenate({length, unit})), Status::Ok);
        }
    }
    ASSERT_EQ(decoding.Drain(), Status::Ok);
    // Five frames are fewer than eight threads hold back, so the earlier rounds deliver nothing
    // before Reset discards them. What is left is the last round alone.
    EXPECT_THAT(decoding.FirstSamples(), ElementsAre(1, 2, 3, 4, 5));

    // One byte short, the record is refused, and the failed Init also ends the earlier
    // initialisation, as Drain then reports.
    initialData.SetData(ByteSpan(record).first(record.size() - 1));
    EXPECT_EQ(decoding.decoder.Init(&params), Status::InvalidStream);
    EXPECT_EQ(decoding.Drain(), Status::NotInitialized);
}

TEST(H264Interface, DescribesTheStreamBeforeInitAndAfterAPicture) {
    const Bytes stream =
        test::ReadFile(Encode("-vf setsar=16/11,setfield=bff -flags +ildct -x264-params bff=1", 100, 60));
    MediaData initialData{ByteSpan(stream)};
    H264VideoDecoderParams params;
    EXPECT_EQ(H264VideoDecoder().GetInfo(&params), Status::NotInitialized);
    params.initialData = &initialData;
    // A decoder that was not initialised can still describe a stream, given its start as initial
    // data.
    ASSERT_EQ(H264VideoDecoder().GetInfo(&params), Status::Ok);
    // The coded size is in whole macroblocks: 100 is rounded up to 112 and 60 to 64, which leaves
    // 4 rows to crop. Profile 100 is High, and entropy mode 1 is CABAC.
    EXPECT_THAT((std::array{params.info.width, params.info.height, params.codedWidth, params.cropBottom,
                            params.info.aspectRatioX, params.profile, params.entropyCodingMode}),
                ElementsAre(100, 60, 112, 4, 16, 100, 1));
    EXPECT_EQ(params.info.frameRate, 25);
    // GetInfo moves the initial data past the parameter sets that it read, so the SEI unit comes
    // first now.
    EXPECT_EQ(NalUnit{SplitUnits(initialData.Data()).front()}.Type(), NalType::Sei);

    Decoding decoding;
    // Once initialised, the decoder answers from what it was fed. Before any input it has nothing
    // to describe, even though params still points to initial data.
    EXPECT_EQ(decoding.decoder.GetInfo(&params), Status::NullArgument);
    ASSERT_EQ(decoding.Feed(stream), Status::Ok);
    ASSERT_EQ(decoding.decoder.GetInfo(&params), Status::Ok);
    EXPECT_EQ(params.info.interlaceType, InterlaceType::BottomFieldFirst);
}

TEST(H264Interface, UserDataComesOutWithItsPicture) {
    auto units = ReorderedSlices();
    // Registered user data of three bytes, placed before the second slice in decoding order, which
    // is frame 3. The country code 181 is not part of what is delivered, leaving 7 and 9.
    units.insert(units.begin() + 1, Unit(0x06, "u8:4 u8:3 u8:181 u8:7 u8:9"));
    Decoding decoding;
    ASSERT_EQ(decoding.Feed(Concatenate({Sequence(), Concatenate(units)})), Status::Ok);
    ASSERT_EQ(decoding.Drain(), Status::Ok);
    for (const Picture& picture : decoding.pictures) {
        EXPECT_EQ(picture.userData, picture.samples.front() == 3 ? Bytes({7, 9}) : Bytes());
    }
}

TEST(H264Interface, SpeedLevelsDropUnreferencedFramesAndDeblocking) {
    // Twelve of the 25 frames are B frames that nothing refers to.
    const test::Path clip = Encode("-x264-params bframes=1:b-adapt=0:scenecut=0", 64, 48, 25);
    // Indexed by level. Of the twelve, levels 1 to 4 drop a quarter, a third, half and two thirds.
    const int skipped[] = {0, 3, 4, 6, 8, 8, 12, 12};
    for (int level = 0; level <= 7; ++level) {
        Decoding decoding;
        // A step of 10 checks that too high a request is lowered to 7 and that the level in force
        // is written back.
        int step = level == 7 ? 10 : level;
        ASSERT_EQ(decoding.decoder.ChangeDecodingSpeed(&step), Status::Ok);
        EXPECT_EQ(step, level);
        ASSERT_EQ(decoding.Feed(test::ReadFile(clip)), Status::Ok);
        ASSERT_EQ(decoding.Drain(), Status::Ok);
        EXPECT_EQ(std::ssize(decoding.pictures), 25 - skipped[level]);
        // The first field is true at levels 5 and 7, where deblocking is left out. Level 5 drops
        // no more frames than level 4.
        EXPECT_THAT(decoding.decoder.GetSkipState(), testing::FieldsAre(level == 5 || level == 7, skipped[level]));
        // Below level 6 just some of the unreferenced frames go, which ffmpeg's noref option
        // cannot imitate, so there the counts have to do.
        if (level < 6) continue;
        const std::string shortcuts = level == 7 ? "-skip_frame noref -skip_loop_filter all" : "-skip_frame noref";
        EXPECT_TRUE(test::SameBytes(decoding.Samples(), test::referee::DecodeVideo(clip, "", shortcuts)));
    }
}

}  // namespace
}  // namespace qre::h264::testbed
