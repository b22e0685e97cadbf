#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/h264enc/control/check_params.h"
#include "core/h264enc/control/rate_control.h"
#include "core/h264enc/control/reference_store.h"
#include "core/h264enc/h264_video_encoder.h"
#include "encoding.h"

namespace qre::h264::enc::testing {
namespace {

H264EncoderParams Checked(const std::string& settings) {
    H264EncoderParams params = ParamsOf(settings);
    params.info.frameRate = 30;
    EXPECT_EQ(CheckParams(params), Status::Ok) << settings;
    return params;
}

TEST(H264EncoderParams, AreNormalised) {
    using P = H264EncoderParams;
    const std::tuple<const char*, int P::*, int> cases[] = {
        {"profile=66 cabac=0", &P::profile_idc, 66},
        {"profile=66 cabac=0 tff", &P::profile_idc, 77},
        {"profile=66 cabac=0 b=1", &P::profile_idc, 77},
        {"profile=88", &P::profile_idc, 77},
        {"t8", &P::profile_idc, 100},
        {"depth=10", &P::profile_idc, 110},
        {"chroma=2", &P::profile_idc, 122},
        {"width=352 height=288", &P::level_idc, 20},
        {"width=720 height=480", &P::level_idc, 30},
        {"width=1920 height=1080", &P::level_idc, 40},
        {"width=1920 height=1080 refs=16", &P::num_ref_frames, 4},
        {"width=1920 height=1080 level=10", &P::num_ref_frames, 1},
        // A level named stays, and the B frames keep the two references they need where its buffer holds none.
        {"width=640 height=360 level=10 b=2", &P::level_idc, 10},
        {"width=640 height=360 level=10 b=2", &P::num_ref_frames, 2},
        // The bit rate, and the macroblock rate beyond level 5.1 (Table A-1).
        {"width=640 height=360 rc=2 bitrate=12000000", &P::level_idc, 31},
        {"width=1280 height=720 rc=2 bitrate=25000000", &P::level_idc, 41},
        {"width=1280 height=720 rc=2 bitrate=25000000 t8", &P::level_idc, 32},
        {"width=4096 height=2304", &P::level_idc, 52},
        {"width=8192 height=4352", &P::level_idc, 60},
        {"refs=1 b=1", &P::num_ref_frames, 2},
        {"key=1 b=2", &P::num_b_frames, 0},
        {"slices=1000", &P::num_slices, 42},
        {"slices=1000 bff", &P::num_slices, 21},
        {"tff direct=2", &P::direct_pred_mode, 1},
    };
    for (const auto& [settings, field, expected] : cases) EXPECT_EQ(Checked(settings).*field, expected) << settings;
}

TEST(H264EncoderParams, AreRefused) {
    const std::pair<const char*, Status> cases[] = {
        {"width=0", Status::InitFailed},
        {"height=100000", Status::InvalidParameter},
        {"profile=1", Status::InvalidStream},
        {"depth=13", Status::InvalidStream},
        {"chroma=3", Status::NotImplemented},
        {"rc=1 bitrate=-1", Status::InvalidParameter},
        // Table A-4: 40500 / (30 x 22) slices at level 3.
        {"width=640 height=360 slices=62", Status::InvalidParameter},
    };
    for (const auto& [settings, expected] : cases) {
        H264EncoderParams params = ParamsOf(settings);
        EXPECT_EQ(CheckParams(params), expected) << settings;
    }
}

TEST(H264FrameOrder, FollowsPatternKeyFramesRequestsAndCuts) {
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"b=2", "", "D0 P3 b1 b2 P6 b4 b5 P7"},
        {"b=3 bref=1 refs=4", "", "D0 P4 B2 b1 b3"},
        {"b=2 key=5 idr=0", "", "D0 P3 b1 b2 I5 b4 P8 b6 b7"},
        {"b=2 key=5 idr=0 keep", "", "D0 P3 b1 b2 I5 b4 P6 P8 b7"},
        // The B frames before an IDR picture end early, so that it comes at its interval.
        {"b=2 key=5", "", "D0 P3 b1 b2 P4 D5 P8 b6 b7"},
        {"b=3 key=6", "", "D0 P4 b1 b2 b3 P5 D6 I9 b7 b8 P10 P11"},
        {"key=2 idr=2", "", "D0 P1 I2 P3 D4"},
        {"b=1", ".BBPI", "D0 P3 b1 b2 I4"},
        {"b=0", "", "D0 P1 P2 P3 P4 P5 P6 P7 P8 I9 P10"},
        // A cut needs at least one macroblock that prefers intra prediction, also in a picture of one macroblock.
        {"b=0 width=16 height=16", "", "D0 P1 P2 P3 P4 P5 P6 P7 P8 I9 P10"},
    };
    // Still but for its cut, since the analysis turns B frames with much motion into P frames.
    const Scene scene = [](int index, int plane, int x, int y, int depth) {
        return MovingScene(index / 9 * 9, plane, x, y, depth);
    };
    for (const auto& [settings, requests, order] : cases) {
        const int frames = static_cast<int>(std::ranges::count(order, ' ')) + 1;
        EXPECT_EQ(Encode(settings, scene, frames, {.requestedTypes = requests}).codingOrder, order) << settings;
    }
}

TEST(H264EncoderParams, NameTheSliceLimitTheyRefuse) {
    H264EncoderParams params = ParamsOf("width=640 height=360 slices=2000");
    std::string refusal;
    EXPECT_EQ(CheckParams(params, &refusal), Status::InvalidParameter);
    EXPECT_EQ(refusal,
              "A picture holds at most 61 slices at level 3 with 640x360 frames at 30 a second (ITU-T H.264, A.3.3 and "
              "Table A-4), not the 2000 asked for, which level 5.2 allows.");
    params = ParamsOf("width=640 height=360 slices=61");
    EXPECT_EQ(CheckParams(params), Status::Ok);
    EXPECT_EQ(params.num_slices, 61);
}

// A stream beyond level 6.2, the highest of Table A-1, is refused when the encoder chooses the level, naming the limit
// that it passes first; one just at that limit is taken, and a level named is written as named whatever the stream.
TEST(H264EncoderParams, NameTheLimitOfTheHighestLevelThatTheyPass) {
    const std::tuple<const char*, double, std::string> cases[] = {
        {"width=640 height=360 rc=2 bitrate=800000000", 30, ""},
        {"width=640 height=360 rc=2 bitrate=800000001", 30,
         "H.264 cannot code 800000001 bit/s in the Main profile. The highest level, 6.2, takes at most 800 Mbit/s "
         "there (MaxBR, ITU-T H.264 Tables A-1 and A-2): give the output a lower bit rate."},
        // Table A-2's factor: 1.25 in High; in High 10, 3, beyond the largest rate that the pin can hold.
        {"width=640 height=360 rc=2 bitrate=1000000000 t8", 30, ""},
        {"width=640 height=360 rc=2 bitrate=1000000001 t8", 30, "1000 Mbit/s there"},
        {"width=640 height=360 rc=2 bitrate=2147483647 depth=10", 30, ""},
        {"width=640 height=360 rc=2 bitrate=800000001 level=51", 30, ""},
        {"width=8192 height=4352", 30, ""},
        {"width=8208 height=4352", 30,
         "H.264 cannot code 8208x4352 pictures. The highest level, 6.2, takes at most 139264 macroblocks a frame "
         "(MaxFS, "
         "ITU-T H.264 Table A-1), not 139536: give the output a smaller picture size."},
        {"width=8208 height=4352 level=51", 30, ""},
        {"width=16384 height=16", 30, ""},
        {"width=16400 height=16", 30,
         "H.264 cannot code 16400x16 pictures. The encoder takes widths and heights from 1 to 16384."},
        {"width=1920 height=1080", 2048, ""},
        {"width=1920 height=1080", 2049,
         "H.264 cannot code 1920x1080 frames at 2049 a second. The highest level, 6.2, takes at most 16711680 "
         "macroblocks a second (MaxMBPS, ITU-T H.264 Table A-1), not 16719840: give the output a lower frame rate or a "
         "smaller picture size."},
        {"width=1920 height=1080 level=51", 2049, ""},
        // At the largest frames the buffer holds five, fewer than B frames that refer to many later ones need.
        {"width=8192 height=4320 b=16 bref=1", 30, ""},
        {"width=8192 height=4320 b=16 backward=8", 30, "cannot reorder 16 B frames of 8192x4320"},
    };
    for (const auto& [settings, frameRate, refusal] : cases) {
        H264EncoderParams params = ParamsOf(settings);
        params.info.frameRate = frameRate;
        std::string found;
        const Status status = CheckParams(params, &found);
        if (refusal.empty()) {
            EXPECT_EQ(status, Status::Ok) << settings << ": " << found;
            continue;
        }
        EXPECT_EQ(status, Status::InvalidParameter) << settings;
        EXPECT_NE(found.find(refusal), std::string::npos) << settings << ": " << found;
    }
}

// The frames that come before another in decoding order and after it in output order, and the buffer that their
// order and the references take, from the coding orders of `FollowsPatternKeyFramesRequestsAndCuts`.
TEST(H264FrameOrder, PlansTheReorderingOfItsOrder) {
    const std::tuple<const char*, int, int> cases[] = {
        {"b=2", 1, 3},                // P3 b1 b2: b1 and b2 come after P3.
        {"b=3 bref=1 refs=4", 2, 4},  // P4 B2 b1 b3: b1 after P4 and B2.
        {"b=2 refs=16", 1, 9},        // Every reference frame that level 1 holds at 104x88.
        {"b=0", 0, 3},
    };
    for (const auto& [settings, reorder, buffering] : cases) {
        const H264EncoderParams params = Checked(settings);
        const Reordering planned = StreamReordering(params);
        EXPECT_EQ(planned.numReorderFrames, reorder) << settings;
        EXPECT_EQ(planned.maxDecFrameBuffering, buffering) << settings;
    }
}

TEST(H264RateControl, StartsFromTheCompressionRatioAndMovesInLimitedSteps) {
    H264RateControl control(Checked("width=720 height=480 rc=1 bitrate=2222222"));
    EXPECT_EQ(control.GetQP(FrameType::I), 21);
    control.Update(FrameType::P, 1'000'000);
    EXPECT_EQ(control.GetQP(FrameType::P), 24);
    for (int i = 0; i < 100; ++i) control.Update(FrameType::P, 0);
    EXPECT_EQ(control.GetQP(FrameType::P), 1);
}

// The slow windows leave lone key pictures out of their average, but a clip where every picture comes out intra (grain
// that no vector predicts) is steered by those from its first pictures on.
TEST(H264RateControl, LearnsFromARunOfIntraPicturesAtOnce) {
    H264RateControl control(Checked("width=720 height=480 rc=2 bitrate=2222222"));
    ASSERT_EQ(control.GetQP(FrameType::I), 21);
    for (int i = 0; i < 6; ++i) control.Update(FrameType::I, 3 * 2222222 / 30);
    RecordProperty("qp", control.GetQP(FrameType::I));
    EXPECT_GE(control.GetQP(FrameType::I), 35);
}

// A key picture takes many times the bits of the others, and the slow windows leave it out of their average: the
// pictures between make room for it, so that a clip of a few key intervals keeps to the rate, not only a long one.
TEST(H264RateControl, MakesRoomForItsKeyPicturesWithinAShortClip) {
    constexpr int64_t kBitsPerFrame = 2222222 / 30;
    constexpr int kFrames = 150;
    for (const int interval : {10, 30, 90}) {
        H264RateControl control(Checked("width=720 height=480 rc=2 bitrate=2222222 key=" + std::to_string(interval)));
        // Bits that halve with every 6 steps of the quantiser; a key picture's are eight times a P picture's.
        const auto bitsAt = [](FrameType type, int qp) {
            return static_cast<int64_t>((type == FrameType::I ? 8 : 1) * kBitsPerFrame * std::exp2((26.0 - qp) / 6));
        };
        int64_t total = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            const FrameType type = frame % interval == 0 ? FrameType::I : FrameType::P;
            const int64_t bits = bitsAt(type, control.GetQP(type));
            control.Update(type, bits);
            total += bits;
        }
        EXPECT_NEAR(static_cast<double>(total) / (kFrames * kBitsPerFrame), 1.0, 0.04)
            << "key pictures every " << interval;
    }
}

// A scene cut's I picture comes between the key pictures, and its excess over the rate is paid for within the clip as
// theirs is, also where cuts come more often than key pictures. A cut that the motion analysis leaves a P picture, most
// of its macroblocks intra, takes about as much.
TEST(H264RateControl, PaysForTheIntraPicturesOfSceneCutsWithinAShortClip) {
    constexpr int64_t kBitsPerFrame = 2222222 / 30;
    constexpr int kFrames = 300;
    struct Case {
        int keyInterval;
        int firstCut;
        int cutEvery;
        FrameType cutType;
    };
    constexpr Case kCases[] = {
        {90, 45, 60, FrameType::I},  {90, 20, 37, FrameType::I}, {25, 12, 40, FrameType::I},
        {250, 60, 60, FrameType::I}, {90, 45, 60, FrameType::P},
    };
    for (const auto& [keyInterval, firstCut, cutEvery, cutType] : kCases) {
        H264RateControl control(
            Checked("width=720 height=480 rc=2 bitrate=2222222 key=" + std::to_string(keyInterval)));
        // Bits that halve with every 6 steps of the quantiser; a key picture's are eight times a P picture's, a cut's
        // twelve times, at the quantiser that the shot before has left.
        int64_t total = 0;
        for (int frame = 0; frame < kFrames; ++frame) {
            const bool isKey = frame % keyInterval == 0;
            const bool isCut = !isKey && frame >= firstCut && (frame - firstCut) % cutEvery == 0;
            const FrameType type = isKey ? FrameType::I : isCut ? cutType : FrameType::P;
            const double times = isKey ? 8 : isCut ? 12 : 1;
            const auto bits = static_cast<int64_t>(times * kBitsPerFrame * std::exp2((26.0 - control.GetQP(type)) / 6));
            control.Update(type, bits, isCut && type == FrameType::I);
            total += bits;
        }
        EXPECT_NEAR(static_cast<double>(total) / (kFrames * kBitsPerFrame), 1.0, 0.04)
            << "key pictures every " << keyInterval << ", cuts every " << cutEvery << " from " << firstCut
            << (cutType == FrameType::P ? ", coded P" : "");
    }
}

TEST(H264FrameCompressor, CodesAFrameAgainUntilItFits) {
    constexpr size_t kRoom = 1200;
    std::vector<Encoded> streams;
    for (const std::string settings : {"qp=10 b=1", "qp=10 tff slices=2", "rc=4 bitrate=5000000 cabac=0"}) {
        EXPECT_GT(Encode(settings, MovingScene, 1).stream.size(), 2 * kRoom);
        streams.push_back(Encode(settings, MovingScene, 4, {.bufferSize = kRoom}));
        EXPECT_GT(streams.back().frames[0].size, kRoom * 3 / 4) << "no more is given up than is needed";
    }
    ExpectRefereeAgrees(streams);
}

class H264VideoEncoderTest : public ::testing::Test {
protected:
    H264VideoEncoderTest() { Paint(MovingScene, 0, params_, picture_); }

    Bytes Code(VideoData* picture, Status expected = Status::Ok, size_t room = 1 << 16) {
        MediaData output(room);
        EXPECT_EQ(encoder_.GetFrame(picture, &output), expected);
        return {output.Data().begin(), output.Data().end()};
    }

    H264EncoderParams params_ = ParamsOf("rc=2 bitrate=200000");
    VideoData picture_;
    H264VideoEncoder encoder_;
};

TEST_F(H264VideoEncoderTest, LifeCycle) {
    Code(&picture_, Status::NotInitialized);
    ASSERT_EQ(encoder_.Init(&params_), Status::Ok);
    const Bytes first = Code(&picture_);
    EXPECT_LT(Code(&picture_).size(), first.size());
    Code(nullptr, Status::EndOfStream);
    H264EncoderParams info;
    ASSERT_EQ(encoder_.GetInfo(&info), Status::Ok);
    EXPECT_EQ(info.numEncodedFrames, 2);
    EXPECT_EQ(info.level_idc, encoder_.GetSPS()->level_idc);

    ASSERT_EQ(encoder_.Reset(), Status::Ok);
    EXPECT_TRUE(Code(&picture_, Status::NoBufferSpace, 20).empty());
    EXPECT_EQ(Code(nullptr), first) << "the frame that did not fit is not lost";

    ASSERT_EQ(encoder_.Reset(), Status::Ok);
    EXPECT_EQ(encoder_.SetParams(&params_), Status::Unsupported);
    params_.info.bitrate *= 10;
    EXPECT_EQ(encoder_.SetParams(&params_), Status::Ok);
    EXPECT_GT(Code(&picture_).size(), first.size());

    EXPECT_EQ(encoder_.Close(), Status::Ok);
    EXPECT_EQ(encoder_.Reset(), Status::NotInitialized);
}

TEST_F(H264VideoEncoderTest, ConvertsOtherLayouts) {
    VideoData interleaved;
    ASSERT_EQ(interleaved.Init(params_.info.width, params_.info.height, ColorFormat::NV12), Status::Ok);
    ASSERT_EQ(interleaved.AllocImage(), Status::Ok);
    for (int index = 0; const PlaneInfo& from : picture_.Planes()) {
        const PlaneInfo& to = interleaved.Planes()[index != 0];
        for (int y = 0; y < from.height; ++y) {
            for (int x = 0; x < from.width; ++x) to.Row(y)[index == 0 ? x : 2 * x + index - 1] = from.Row(y)[x];
        }
        ++index;
    }
    ASSERT_EQ(encoder_.Init(&params_), Status::Ok);
    const Bytes expected = Code(&picture_);
    ASSERT_EQ(encoder_.Reset(), Status::Ok);
    EXPECT_EQ(Code(&interleaved), expected);
}

// Streams show the sliding window at work; this is the marking and ordering that they never ask for.
TEST(H264ReferenceStore, ObeysMarkingOperationsAndListModifications) {
    using Kind = MarkingOperation::Kind;
    using Change = H264RefPicListModification;
    std::array<H264EncoderFrame, 10> frames;
    ReferenceStore store(4, 16);
    H264SliceHeader header;
    header.slice_type = SliceType::P;
    const auto list = [&](const std::vector<Change>& changes = {}) {
        H264SliceHeader changed = header;
        for (const Change& change : changes) changed.modifications[0].push_back(change);
        ReferenceLists lists;
        if (Failed(store.UpdateRefPicLists(frames[header.frame_num], changed, lists))) return std::string("refused");
        std::string text;
        for (const ReferencePicture& picture : lists[0])
            text += std::to_string(picture.frame - frames.data()) + (picture.isLongTerm ? "L" : "");
        return text;
    };
    const auto mark = [&](const std::vector<MarkingOperation>& operations = {}) {
        H264SliceHeader marking = header;
        marking.adaptive_ref_pic_marking_mode_flag = !operations.empty();
        for (const MarkingOperation& operation : operations) marking.markingOperations.push_back(operation);
        EXPECT_EQ(store.MarkDecodedRefPic(frames[header.frame_num++], marking), Status::Ok);
        return list();
    };

    mark();
    mark();
    EXPECT_EQ(mark({{.kind = Kind::ShortTermToLongTerm, .difference_of_pic_nums = 2, .long_term_frame_idx = 1}}),
              "210L");
    EXPECT_EQ(mark({{.kind = Kind::CurrentToLongTerm}}), "213L0L");
    EXPECT_EQ(mark(), "423L0L");
    EXPECT_EQ(list({{Change::Kind::LongTerm, 1}, {Change::Kind::SubtractFromPicNum, 3}}), "0L243L");
    EXPECT_EQ(list({{Change::Kind::SubtractFromPicNum, 4}}), "refused");
    EXPECT_EQ(mark({{.kind = Kind::UnmarkShortTerm, .difference_of_pic_nums = 1}}), "523L0L");
    EXPECT_EQ(mark({{.kind = Kind::LimitLongTermIndex, .max_long_term_frame_idx_plus1 = 1}}), "6523L");
    EXPECT_EQ(mark({{.kind = Kind::UnmarkLongTerm}}), "7652");
    EXPECT_EQ(mark({{.kind = Kind::UnmarkAll}}), "8");
}

}  // namespace
}  // namespace qre::h264::enc::testing
