// Picture management and rare tools, on streams whose samples say which macroblock of which picture they come from.
#include "stream_writer.h"

namespace qre::h264::testbed {
namespace {

using testing::Each;
using testing::ElementsAre;

constexpr int kGrey = 128;
const std::string kSkipped = "ue:1";

std::vector<Picture> Pictures(const std::vector<Bytes>& units) {
    Decoding decoding;
    EXPECT_EQ(decoding.Feed(Concatenate(units)), Status::Ok);
    EXPECT_EQ(decoding.Drain(), Status::Ok);
    return std::move(decoding.pictures);
}

std::vector<int> FirstSamples(const std::vector<Bytes>& units) {
    std::vector<int> samples;
    for (const Picture& picture : Pictures(units)) samples.push_back(picture.samples.front());
    return samples;
}

// The luma samples at the left edge of each macroblock in the given rows.
std::vector<int> Sampled(const Picture& picture, std::initializer_list<int> rows) {
    const int width = picture.description.GetWidth();
    std::vector<int> samples;
    for (const int y : rows) {
        for (int x = 0; x < width; x += 16) samples.push_back(picture.samples[y * width + x]);
    }
    return samples;
}

TEST(H264Pictures, OperationFiveEmptiesTheBufferAndRestartsOrderCounts) {
    EXPECT_THAT(FirstSamples({
                    Sequence(),
                    Slice({.idr = true}, Flat(1)),
                    Slice({.frameNum = 1, .order = 120}, Flat(3)),
                    Slice({.reference = false, .frameNum = 2, .order = 60}, Flat(2)),
                    Slice({.frameNum = 2, .order = 200, .marking = "1 ue:5 ue:0"}, Flat(4)),
                    Slice({.frameNum = 1, .order = 100}, Flat(6)),
                    Slice({.reference = false, .frameNum = 2, .order = 50}, Flat(5)),
                }),
                ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(H264Pictures, GapsInFrameNumTakePlacesInTheListsButAreNotDelivered) {
    // P_L0_16x16 without motion or residual from the third of three references.
    const Bytes fromThird =
        Slice({.type = kSliceP, .frameNum = 4, .order = 4, .lists = "1 ue:2 0"}, "ue:0 ue:0 ue:2 se:0 se:0 ue:0");
    const auto pictures = Pictures({Sequence({.gapsAllowed = true}), Slice({.idr = true}, Flat(1)),
                                    Slice({.frameNum = 1, .order = 2}, Flat(2)), fromThird});
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_THAT(pictures[2].samples, Each(2));
    EXPECT_THAT(FirstSamples({Sequence({.gapsAllowed = true}), Slice({.idr = true}, Flat(1)),
                              Slice({.frameNum = 1, .order = 2}, Flat(2)), Slice({.frameNum = 2, .order = 3}, Flat(3)),
                              fromThird}),
                ElementsAre(1, 2, 3, 2));
}

TEST(H264Pictures, PredictedSlicesNeedARecoveryPointAndThenFindAGreyReference) {
    const Bytes predicted = Slice({.type = kSliceP, .frameNum = 5}, kSkipped);
    const Bytes recoveryPoint = Unit(0x06, "u8:6 u8:1 ue:0 0 0 00 100");
    EXPECT_THAT(FirstSamples({Sequence(), predicted}), ElementsAre());
    EXPECT_THAT(FirstSamples({Sequence(), Slice({.idr = true}, Flat(1)), Unit(0x0A, ""), predicted}), ElementsAre(1));

    const auto pictures = Pictures({Sequence(), recoveryPoint, predicted});
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_THAT(pictures[0].samples, Each(kGrey));
    EXPECT_TRUE(pictures[0].description.invalid);
}

TEST(H264Pictures, FieldsPairOnlyWithinAFrameNumAndALoneOneGetsAGreyPartner) {
    const auto pictures = Pictures({
        Sequence({.interlaced = true}),
        Slice({.idr = true, .structure = "11"}, Flat(1)),
        Unit(0x09, "000"),
        Slice({.order = 1, .structure = "10"}, Flat(2)),
        Slice({.frameNum = 1, .order = 2, .structure = "10"}, Flat(3)),
        // The lone field has no bottom field to offer, so the first of the same parity is the very first.
        Slice({.type = kSliceP, .frameNum = 2, .order = 4, .structure = "11"}, kSkipped),
    });
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_THAT(Sampled(pictures[0], {0, 1}), ElementsAre(2, 1));
    EXPECT_THAT(Sampled(pictures[1], {0, 1}), ElementsAre(3, kGrey));
    EXPECT_THAT(Sampled(pictures[2], {0, 1}), ElementsAre(kGrey, 1));
    EXPECT_EQ(pictures[0].description.pictureStructure, PictureStructure::BottomFieldFirst);
    EXPECT_EQ(pictures[1].description.pictureStructure, PictureStructure::TopFieldFirst);
}

// A slice that ends before the next one begins loses its last macroblock too, and one whose data breaks off all that it
// read of the last row of units before that, back to its start.
TEST(H264Pictures, MissingMacroblocksAreCopiedFromTheirNeighbourInTime) {
    const auto pictures = Pictures({
        Sequence({.width = 4}),
        Slice({.idr = true, .firstMacroblock = 1}, Flat(1) + Flat(2) + Flat(3)),
        Slice({.frameNum = 1, .order = 2}, Flat(4) + Flat(5) + "ue:26"),
        Slice({.frameNum = 1, .order = 2, .firstMacroblock = 3}, Flat(6)),
        Slice({.frameNum = 2, .order = 4}, Flat(7) + Flat(8)),
        Slice({.frameNum = 2, .order = 4, .firstMacroblock = 3}, Flat(9)),
        Slice({.type = kSliceP, .frameNum = 3, .order = 6}, "ue:4"),
    });
    ASSERT_EQ(pictures.size(), 4u);
    EXPECT_THAT(Sampled(pictures[0], {0}), ElementsAre(kGrey, 1, 2, 3));
    EXPECT_THAT(Sampled(pictures[1], {0}), ElementsAre(kGrey, 1, 2, 6));
    EXPECT_THAT(Sampled(pictures[2], {0}), ElementsAre(7, 1, 2, 9));
    EXPECT_TRUE(pictures[1].description.invalid);
    EXPECT_FALSE(pictures[3].description.invalid);
}

// Below what was decoded, a picture goes on as its last rows end where they do not look like the reference, as after
// a change of scene; where they do, the reference's samples come in.
TEST(H264Pictures, LostRowsAreDrawnOnFromAboveWhereTheReferenceLooksDifferent) {
    const auto pictures = Pictures({
        Sequence({.width = 3, .mapUnitRows = 2}),
        Slice({.idr = true}, Flat(200) + Flat(200) + Flat(200) + Flat(200) + Flat(200) + Flat(200)),
        Slice({.frameNum = 1, .order = 2}, Flat(50) + Flat(60) + Flat(70)),
        Slice({.frameNum = 2, .order = 4}, Flat(51) + Flat(61) + Flat(71)),
    });
    ASSERT_EQ(pictures.size(), 3u);
    EXPECT_THAT(Sampled(pictures[1], {0, 16}), ElementsAre(50, 60, 200, 50, 60, 200));
    EXPECT_THAT(Sampled(pictures[2], {0, 16}), ElementsAre(51, 61, 200, 50, 60, 200));
}

// A lost macroblock below a predicted one moves as that one did.
TEST(H264Pictures, LostRowsMoveAsTheRowAboveMoved) {
    const std::string rightByOne = "ue:0 ue:0 se:64 se:0 ue:0 ue:0 ue:0 se:0 se:0 ue:0 ue:0 ue:0 se:0 se:0 ue:0";
    const auto pictures = Pictures({
        Sequence({.width = 3, .mapUnitRows = 2}),
        Slice({.idr = true}, Flat(1) + Flat(2) + Flat(3) + Flat(4) + Flat(5) + Flat(6)),
        Slice({.type = kSliceP, .frameNum = 1, .order = 2, .lists = "1 ue:0 0"}, rightByOne),
    });
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_THAT(Sampled(pictures[1], {0, 16}), ElementsAre(2, 3, 3, 5, 6, 6));
}

TEST(H264Pictures, AMapUnitIsTwoMacroblocksOfAFrameAndOneOfAField) {
    const auto pictures = Pictures({
        Sequence({.width = 3, .interlaced = true, .sliceGroups = "ue:1 ue:6 ue:2 0 1 0"}),
        Slice({.idr = true, .structure = "0", .firstMacroblock = 1}, Flat(5) + Flat(6)),
        Slice({.idr = true, .structure = "0"}, Flat(1) + Flat(2) + Flat(3) + Flat(4)),
        Slice({.frameNum = 1, .order = 2, .structure = "10"}, Flat(7) + Flat(8)),
        Slice({.frameNum = 1, .order = 2, .structure = "10", .firstMacroblock = 1}, Flat(9)),
        Slice({.frameNum = 1, .order = 3, .structure = "11"}, Flat(10) + Flat(11)),  // Its other group is lost.
    });
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_THAT(Sampled(pictures[0], {0, 16}), ElementsAre(1, 5, 2, 3, 6, 4));
    EXPECT_THAT(Sampled(pictures[1], {0, 1}), ElementsAre(7, 9, 8, 10, 5, 11));
}

// Intra 16x16 with DC prediction, up to its mb_qp_delta; and a DC block with no level, or a single 1.
const std::string kPredictedFlat = "ue:3 ue:0 se:0 ";
const std::string kNoLevels = " 1 ";
const std::string kOneLevel = " 01 0 1 ";

TEST(H264Samples, DeblockingLeavesLosslessMacroblocksAlone) {
    const std::string strongest = "ue:0 se:6 se:6";
    const auto pictures = Pictures({
        Sequence({.width = 2, .profile = 244, .sampleFormat = "ue:1 ue:0 ue:0 1 0"}),
        Slice({.idr = true, .qp = 0, .deblocking = strongest}, kPredictedFlat + kNoLevels),
        Slice({.idr = true, .firstMacroblock = 1, .qp = 51, .deblocking = strongest}, kPredictedFlat + kOneLevel),
    });
    // 8.7.2.4 across a step from 128 to 142 gives 137 first.
    EXPECT_THAT(ByteSpan(pictures.at(0).samples).subspan(13, 4), ElementsAre(kGrey, kGrey, kGrey, 137));
}

TEST(H264Samples, PlanesMayDifferInDepthAndGreyFollowsIt) {
    const auto pictures = Pictures({Sequence({.profile = 110, .sampleFormat = "ue:1 ue:0 ue:2 0 0"}),
                                    Slice({.idr = true}, kPredictedFlat + kNoLevels)});
    const auto samples = test::AsSamples<uint16_t>(pictures.at(0).samples);
    EXPECT_THAT((std::array{samples.front(), samples.back()}), ElementsAre(128, 512));
    EXPECT_EQ(pictures[0].description.Planes()[0].bitDepth, 8);
    EXPECT_EQ(pictures[0].description.Planes()[2].bitDepth, 10);
}

TEST(H264Samples, TheWithdrawnProfileCodesFullChromaLikeSubsampledChroma) {
    const auto pictures = Pictures({
        Sequence({.width = 2, .profile = 144, .sampleFormat = "ue:3 0 ue:0 ue:0 0 0"}),
        Slice({.idr = true}, "ue:25 pcm:768x100"),
        Slice({.idr = true, .firstMacroblock = 1, .qp = 51}, "ue:7 ue:0 se:0" + kNoLevels + kOneLevel + kNoLevels),
        // Half a sample to the right.
        Slice({.type = kSliceP, .frameNum = 1, .order = 2}, "ue:0 ue:0 se:2 se:0 ue:0 ue:1"),
    });
    ASSERT_EQ(pictures.size(), 2u);
    constexpr int kPlane = 32 * 16;
    // A DC level of 1 at QPC 39 adds 4 to Cb; chroma is interpolated linearly.
    EXPECT_THAT(ByteSpan(pictures[0].samples).subspan(2 * kPlane - 17, 2), ElementsAre(100, kGrey + 4));
    EXPECT_EQ(pictures[0].samples.back(), kGrey);
    EXPECT_THAT(ByteSpan(pictures[1].samples).subspan(kPlane + 14, 3), ElementsAre(100, 116, kGrey + 4));
}

// A VUI whose NAL HRD describes `schedules` coded picture buffers.
std::string VuiWithSchedules(int schedules) {
    std::string vui = "1 0 0 0 0 0 1 ue:" + std::to_string(schedules - 1) + " u4:0 u4:0";
    for (int i = 0; i < schedules; ++i) vui += " ue:0 ue:0 0";
    return vui + " u5:23 u5:23 u5:23 u5:24 0 0 0 0";
}

// adaptive_ref_pic_marking_mode_flag and `count` operations 1 that unmark the previous frame, if it is there.
std::string MarkingOperations(int count) {
    std::string marking = "1";
    for (int i = 0; i < count; ++i) marking += " ue:1 ue:0";
    return marking + " ue:0";
}

// A sequence parameter set that parses but cannot be decoded waits for an intact one of its id, so its refusal may
// come only when the stream ends.
Status FeedToTheEnd(ByteSpan stream) {
    Decoding decoding;
    const Status status = decoding.Feed(stream);
    return Failed(status) ? status : decoding.Drain();
}

TEST(H264Headers, ManySchedulesAndMarkingOperationsAreRead) {
    EXPECT_EQ(FeedToTheEnd(Sequence({.vui = VuiWithSchedules(32)})), Status::Ok);
    EXPECT_EQ(FeedToTheEnd(Sequence({.vui = VuiWithSchedules(33)})), Status::InvalidStream);
    EXPECT_THAT(FirstSamples({
                    Sequence(),
                    Slice({.idr = true}, Flat(1)),
                    Slice({.frameNum = 1, .order = 2, .marking = MarkingOperations(66)}, Flat(2)),
                    Slice({.frameNum = 2, .order = 4, .marking = MarkingOperations(67)}, Flat(3)),
                }),
                ElementsAre(1, 2));
}

TEST(H264Headers, WhatCannotBeDecodedIsRefusedAndWhatIsDamagedIsDropped) {
    const Bytes switching = Slice({.type = 3, .deblocking = "0 se:0 ue:1"}, kSkipped);
    const Bytes partition = Unit(0x22, "ue:0 ue:0 ue:0");
    const struct {
        std::vector<Bytes> units;
        Status status;
    } cases[] = {
        {{Sequence({.level = 9}), Sequence({.level = 52})}, Status::Ok},
        {{Sequence({.level = 14})}, Status::InvalidStream},
        {{Sequence({.level = 14}), Sequence({.level = 9}), Slice({.idr = true}, kSkipped)}, Status::Ok},
        {{Sequence({.width = 1000, .mapUnitRows = 1000})}, Status::InvalidStream},
        {{Sequence({.profile = 110, .sampleFormat = "ue:1 ue:7 ue:7 0 0"})}, Status::InvalidStream},
        {{Sequence({.profile = 244, .sampleFormat = "ue:3 0 ue:0 ue:0 0 0"})}, Status::Unsupported},
        {{Sequence({.profile = 88}), switching}, Status::Unsupported},
        {{Sequence({.profile = 88}), partition}, Status::Unsupported},
        {{Sequence(), switching, partition}, Status::Ok},
        {{Unit(0x68, "ue:0 ue:5 0 0 ue:0")}, Status::Ok},
        {{Sequence(), Unit(0x06, "u8:4 u8:0 u8:4 u8:200")}, Status::Ok},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(FeedToTheEnd(Concatenate(test.units)), test.status) << "case " << &test - cases;
    }
}

}  // namespace
}  // namespace qre::h264::testbed
