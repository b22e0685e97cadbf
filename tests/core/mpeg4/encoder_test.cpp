/*
 * Encodes short raw clips with many combinations of coding tools and requires that the stream
 * decodes byte for byte to the encoder's own reconstruction. Encode drives one encoder over the
 * source and gathers both the stream and the reconstruction, which it sorts into display order;
 * DecodeMpeg4 then supplies the pictures to compare. The parameterised test also puts the streams
 * before the referee where it supports the tools. The tests after it fix single behaviours with
 * small inputs: global motion search, static sprites, skipped residuals, refused settings and
 * parameter files.
 */
#include <cmath>
#include <functional>
#include <map>

#include "core/mpeg4/encoder/global_motion.h"
#include "core/mpeg4/encoder/mpeg4_video_encoder.h"
#include "decoding.h"
#include "support/referee.h"

namespace test {
namespace {

using qre::MPEG4CoreParams;
using qre::Status;

// The reconstruction can hold more pictures than a decoder delivers: with a static sprite its
// first picture is the sprite itself, which is not shown.
struct Encoded {
    Bytes stream;
    Bytes reconstruction;  // In display order.
};

// `beforePicture` is called with the number of each picture before it is given.
Encoded Encode(qre::MPEG4EncoderParams params, Bytes source,
               const std::function<void(qre::MPEG4VideoEncoder&, int)>& beforePicture = {}) {
    // A reference into the function's own copy of the parameters, so the picture below takes
    // whatever size Init and GetInfo leave there.
    const MPEG4CoreParams& core = params.core;
    qre::MPEG4VideoEncoder encoder;
    // Throws instead of recording a failure, because a refused encoder leaves nothing that the
    // callers could compare.
    if (encoder.Init(&params) != Status::Ok || encoder.GetInfo(&params) != Status::Ok)
        throw std::runtime_error("refused");
    qre::VideoData picture;
    EXPECT_EQ(picture.Init(core.width, core.height, qre::ColorFormat::YUV420), Status::Ok);
    const size_t frameSize = picture.GetMappingSize();

    Encoded result;
    // Keyed by start time, because pictures come out in coding order. With one B-VOP between two
    // references the times arrive as 0, 2, 1, and walking the map gives 0, 1, 2.
    std::map<double, Bytes> pictures;
    qre::MediaData output(params.suggestedOutputSize);
    for (size_t offset = 0;; offset += frameSize) {
        // Wraps the samples in `source` in place, so `source` must stay unchanged during the loop.
        // When no whole picture is left, `more` stays false and the null picture makes the encoder
        // give out what it has held back, until it returns something other than Ok.
        const bool more = offset < source.size() && picture.SetBufferPointer(&source[offset], frameSize) == Status::Ok;
        if (more && beforePicture) beforePicture(encoder, static_cast<int>(offset / frameSize));
        output.Reset();
        if (encoder.GetFrame(more ? &picture : nullptr, &output) != Status::Ok) break;
        std::ranges::copy(output.Data(), std::back_inserter(result.stream));
        // Output with a negative start time adds its bytes to the stream but no picture to the
        // reconstruction. The three planes of one picture go under the same key, one after the
        // other, which gives the planar layout of the source.
        for (int index = 0; output.GetStartTime() >= 0 && index < 3; ++index) {
            const auto plane = encoder.Reconstruction().GetPlane(index);
            const qre::PlaneInfo& size = picture.Planes()[index];
            for (int y = 0; y < size.height; ++y) {
                // Copies the visible width and steps by the stride, so the margin around the
                // encoder's reference picture stays out of the comparison.
                std::copy_n(plane.origin + y * plane.stride, size.width,
                            std::back_inserter(pictures[output.GetStartTime()]));
            }
        }
    }
    for (const auto& [time, samples] : pictures) std::ranges::copy(samples, std::back_inserter(result.reconstruction));
    return result;
}

// `name` is both the test's suffix and the key into kProfiles. With `refereeSupports` false, the
// stream is checked by this project's decoder but its pictures are not compared with the
// referee's.
struct ToolCase {
    const char* name;
    MPEG4CoreParams core;
    bool refereeSupports = true;
};

// A case that leaves the width at 0 is coded at 100x100, which is no multiple of 16 and so covers
// macroblocks cut by the picture's edge as well.
const ToolCase kCases[] = {
    {"default", {}},
    {"b_vops",
     {.timeResolution = 5, .intraPeriod = 9, .bFrames = 2, .meAlgorithm = 2, .fourMv = 1, .repeatHeaders = 1}},
    {"quarter_sample", {.bFrames = 1, .meAlgorithm = 0x13, .mvPrecision = 4, .fourMv = 1}},
    {"mpeg_quantiser", {.nonIntraMatrix = {16, 18, 20}, .quant_type = 1, .meAlgorithm = 4}},
    {"fields", {.interlaced = 1, .top_field_first = 1}},
    {"fields_and_frames", {.bFrames = 1, .interlaced = 1, .alternate_vertical_scan_flag = 1, .interlacedMeMode = 2}},
    {"packets", {.bFrames = 1, .meAlgorithm = 15, .resyncEnable = 1, .videoPacketLength = 400}},
    // The referee clears the stored vector of block 3 of a macroblock when a packet begins on a four-vector
    // macroblock to its right (where 7.6.5 only takes the vector as unavailable for prediction), and then predicts
    // the direct macroblocks of B-VOPs from the cleared vector.
    {"packets_four_vectors",
     {.bFrames = 1, .meAlgorithm = 15, .fourMv = 1, .resyncEnable = 1, .videoPacketLength = 400},
     false},
    {"partitions", {.quantI = 1, .fourMv = 1, .resyncEnable = 1, .videoPacketLength = 900, .data_partitioned = 1}},
    {"reversible",
     {.quantI = 1,
      .quantP = 2,
      .resyncEnable = 1,
      .videoPacketLength = 2000,
      .data_partitioned = 1,
      .reversible_vlc = 1}},
    {"macroblock_rate", {.bFrames = 1, .rateControl = 2, .bitRate = 400000}},
    {"short_header",
     {.width = 176,
      .height = 144,
      .timeResolution = 30000,
      .frameTicks = 1001,
      .short_video_header = 1,
      .meAlgorithm = 0,
      .resyncEnable = 1}},
    {"global_translation",
     {.width = 176, .height = 144, .sprite_enable = 2, .no_of_sprite_warping_points = 1, .sprite_warping_accuracy = 1}},
    {"global_similarity",
     {.width = 176, .height = 144, .sprite_enable = 2, .no_of_sprite_warping_points = 2, .sprite_warping_accuracy = 2}},
    {"global_b_vops",
     {.width = 176,
      .height = 144,
      .bFrames = 1,
      .sprite_enable = 2,
      .no_of_sprite_warping_points = 3,
      .sprite_warping_accuracy = 3}},
    {"global_affine",
     {.width = 176, .height = 144, .sprite_enable = 2, .no_of_sprite_warping_points = 3, .sprite_warping_accuracy = 3}},
    {"chroma_cost", {.meAlgorithm = 0x21, .fourMv = 1}},
    {"rate_distortion", {.meAlgorithm = 0x8001, .fourMv = 1, .interlaced = 1, .interlacedMeMode = 2}},
    {"overlapped", {.fourMv = 1, .obmc_disable = 0}, false},
    // Short packets, so that many end inside a row, where a decoder overlaps before it reads the next packet.
    {"overlapped_partitions",
     {.fourMv = 1, .obmc_disable = 0, .resyncEnable = 1, .videoPacketLength = 300, .data_partitioned = 1},
     false},
};

// ffprobe's name for the profile that each case's tools need. Overlapped motion compensation belongs to neither, and
// the short header has no profile of its own.
const std::map<std::string, std::string> kProfiles = {
    {"default", "Simple Profile"},
    {"partitions", "Simple Profile"},
    {"reversible", "Simple Profile"},
    {"chroma_cost", "Simple Profile"},
    {"b_vops", "Advanced Simple Profile"},
    {"quarter_sample", "Advanced Simple Profile"},
    {"mpeg_quantiser", "Advanced Simple Profile"},
    {"fields", "Advanced Simple Profile"},
    {"fields_and_frames", "Advanced Simple Profile"},
    {"packets", "Advanced Simple Profile"},
    {"packets_four_vectors", "Advanced Simple Profile"},
    {"macroblock_rate", "Advanced Simple Profile"},
    {"global_translation", "Advanced Simple Profile"},
    {"global_similarity", "Advanced Simple Profile"},
    {"global_b_vops", "Advanced Simple Profile"},
    {"global_affine", "Advanced Simple Profile"},
    {"rate_distortion", "Advanced Simple Profile"},
};

// video_object_type_indication of the first video object layer (6.2.3), or 0 without one.
uint32_t ObjectTypeOf(const Bytes& stream) {
    // The bound is six bytes because the match reads four bytes of start code and the return two
    // more.
    for (size_t i = 0; i + 6 <= stream.size(); ++i) {
        // Any layer number is taken, 0x20 to 0x2F. The eight bits of the type follow a one-bit
        // flag and so straddle two bytes: 0x08 and then a byte with its top bit set give 0x08 << 1
        // | 1 = 17.
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && (stream[i + 3] & 0xF0) == 0x20)
            return (stream[i + 4] & 0x7F) << 1 | stream[i + 5] >> 7;
    }
    return 0;
}

class Mpeg4Encoding : public testing::TestWithParam<ToolCase> {};

// Checks from the inside out: the reconstruction resembles the source, our decoder reproduces it
// exactly, and then the referee agrees. The crop window slides three samples right and two up with
// each picture, which gives vectors and warps a motion to find. Over 14 pictures the largest
// window, 176x144, reaches column 215 and row 184 at most, inside the 240x200 source.
TEST_P(Mpeg4Encoding, DecodesToItsReconstruction) {
    qre::MPEG4EncoderParams params;
    params.info.frameRate = 0;
    params.core = GetParam().core;
    if (params.core.width == 0) params.core.width = params.core.height = 100;
    const Bytes source =
        referee::Ffmpeg(referee::VideoSource(240, 200, 14) + " -vf crop=" + std::to_string(params.core.width) + ":" +
                        std::to_string(params.core.height) + ":3*n:40-2*n:exact=1 -f rawvideo -");
    const Encoded encoded = Encode(params, source);
    EXPECT_GE(Psnr(encoded.reconstruction, source), 32);
    EXPECT_TRUE(SameBytes(DecodeMpeg4(encoded.stream).pictures, encoded.reconstruction));
    const Path file = TempFile(params.core.short_video_header != 0 ? "ours.h263" : "ours.m4v", encoded.stream);
    // Cases without an entry skip only the profile check. It stands before the return below, so
    // packets_four_vectors has its profile probed although its pictures are not compared.
    if (const auto profile = kProfiles.find(GetParam().name); profile != kProfiles.end()) {
        const bool advanced = profile->second == "Advanced Simple Profile";
        EXPECT_EQ(ObjectTypeOf(encoded.stream), advanced ? 17U : 1U);
        EXPECT_EQ(referee::Probe(file).at(0).at("profile"), profile->second);
    }
    if (!GetParam().refereeSupports) return;

    EXPECT_EQ(referee::Complaints(file), "");
    // The referee's vector code for warping is not exact at every accuracy.
    const std::string options = params.core.sprite_enable != 0 ? "-cpuflags 0" : "";
    // The source has 14 pictures, so the division gives the bytes of one. The bound is on the
    // worst picture, not the average, so that a single bad one cannot hide; with a peak of 255, 55
    // dB is a mean squared error of about 0.2.
    EXPECT_GE(WorstFramePsnr(referee::DecodeVideo(file, "", options), encoded.reconstruction, source.size() / 14), 55);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tools, Mpeg4Encoding, testing::ValuesIn(kCases),
                         [](const auto& row) { return row.param.name; });

// The source is three equal flat pictures: 3 * 32 * 48 is three times 32 * 32 * 3 / 2. The last
// VOP must take six bytes in all, its start code included.
TEST(Mpeg4Encoder, SendsAStillPictureAsVopsThatAreNotCoded) {
    qre::MPEG4EncoderParams params;
    params.core.width = params.core.height = 32;
    const Encoded encoded = Encode(params, Bytes(3 * 32 * 48, 90));
    const Bytes start = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0, 0, 0, 1, 0x20};
    EXPECT_TRUE(SameBytes(std::span(encoded.stream).first(start.size()), start));
    EXPECT_TRUE(SameBytes(std::span(encoded.stream).last(6), Bytes{0, 0, 1, 0xB6, 0x51, 0x4F}));
    EXPECT_TRUE(SameBytes(DecodeMpeg4(encoded.stream).pictures, encoded.reconstruction));
}

// The first scene at (x, y) equals the second at (x + 3, y - 2), so the pan is three samples
// across and two up. The waves repeat only after some 50 samples or more, which leaves one good
// match nearby, and their values stay within 8 to 248.
TEST(Mpeg4Encoder, FindsAPanAsGlobalMotion) {
    const auto scene = [](int left, int top) {
        qre::mpeg4::Picture picture(11, 9);
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 176; ++x) {
                const double wave = std::sin((x + left) / 9.0) + std::sin((y + top) / 8.0);
                *picture.Macroblock(0, 0).planes[0].At(x, y).origin = static_cast<uint8_t>(128 + 60 * wave);
            }
        }
        picture.Pad();
        return picture;
    };
    for (const int points : {1, 2, 3}) {
        const MPEG4CoreParams params{.width = 176, .height = 144, .no_of_sprite_warping_points = points};
        const auto trajectory = qre::mpeg4::EstimateGlobalMotion({params, scene(3, -2), scene(0, 0), {}}, {});
        ASSERT_TRUE(trajectory);
        // At this accuracy trajectories count half samples, so 3 and -2 become 6 and -4. The later
        // points carry only their difference from what the earlier ones give, which is 0 for a
        // pure pan.
        for (int i = 0; i < points; ++i) {
            EXPECT_NEAR((*trajectory)[i].du, i == 0 ? 6 : 0, 1);
            EXPECT_NEAR((*trajectory)[i].dv, i == 0 ? -4 : 0, 1);
        }
    }
}

// One warping point: each sampled block's search ends at the first vector whose SAD is at most 256. On a ramp that
// rises one level a sample and moved three samples, a vector one sample short costs 256, so every block stops there.
TEST(Mpeg4Encoder, OneWarpingPointTakesTheFirstGoodEnoughBlockVector) {
    // The values run from 64 to 130 at most, so the ramp never wraps, and it is the same in each
    // row, so nothing pulls the vector up or down.
    const auto ramp = [](int left) {
        qre::mpeg4::Picture picture(4, 4);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x)
                *picture.Macroblock(0, 0).planes[0].At(x, y).origin = static_cast<uint8_t>(64 + x + left);
        }
        picture.Pad();
        return picture;
    };
    const MPEG4CoreParams params{.width = 64, .height = 64, .no_of_sprite_warping_points = 1};
    const auto trajectory = qre::mpeg4::EstimateGlobalMotion({params, ramp(3), ramp(0), {}}, {});
    ASSERT_TRUE(trajectory);
    // 4 half samples are two whole ones, one short of the true three: the 16x16 block is then off
    // by 1 in each sample, which is the 256 that ends the search.
    EXPECT_EQ((*trajectory)[0].du, 4);
    EXPECT_EQ((*trajectory)[0].dv, 0);
}

// A short-header macroblock whose motion costs less than 20 QP codes no luma, even a block past the 16 QP block test:
// here one sample 66 above a flat picture, which costs 66 + 10 for the zero vector at QP 4.
TEST(Mpeg4Encoder, ACheapShortHeaderMacroblockCodesNoLuma) {
    qre::MPEG4EncoderParams params;
    params.info.frameRate = 0;
    params.core = {.width = 176, .height = 144, .timeResolution = 30000, .frameTicks = 1001, .short_video_header = 1};
    const size_t frameSize = 176 * 144 * 3 / 2;
    Bytes source(2 * frameSize, 128);
    // The first luma sample of the second picture. Its 66 is above the block limit of 16 * 4 = 64,
    // but the cost of 76 is below the macroblock limit of 20 * 4 = 80, so the change is dropped
    // and 128 comes back.
    source[frameSize] = 128 + 66;
    const Encoded encoded = Encode(params, source);
    ASSERT_EQ(encoded.reconstruction.size(), source.size());
    EXPECT_EQ(encoded.reconstruction[frameSize], 128);
    EXPECT_TRUE(SameBytes(DecodeMpeg4(encoded.stream).pictures, encoded.reconstruction));
}

TEST(Mpeg4Encoder, RepeatsAStaticSpriteThroughEveryKindOfWarp) {
    const Bytes source = referee::Ffmpeg(referee::VideoSource(64, 48, 3) + " -f rawvideo -");
    for (int points = 0; points <= 4; ++points) {
        qre::MPEG4EncoderParams params;
        params.core = {.width = 64,
                       .height = 48,
                       .sprite_enable = 1,
                       .no_of_sprite_warping_points = points,
                       .sprite_width = 64,
                       .sprite_height = 48};
        // No trajectory is set, so the sprite is shown unmoved whatever the number of points. The
        // first third of the reconstruction is the sprite, which the decoder does not deliver, so
        // the comparison starts after it.
        const Encoded encoded = Encode(params, source);
        EXPECT_TRUE(SameBytes(DecodeMpeg4(encoded.stream).pictures,
                              std::span(encoded.reconstruction).subspan(source.size() / 3)))
            << points;
    }
}

Path TextFile(const std::string& text) {
    return TempFile("settings.txt", Bytes(text.begin(), text.end()));
}

TEST(Mpeg4Encoder, WarpsAStaticSpriteByTheTrajectoriesOfItsParameterFile) {
    // 64x48, three pictures, fixed quantisers; a static sprite of the same size with one warping point in half
    // samples and a change of brightness; then, for each picture, du, dv and the brightness change factor.
    std::string text = "comment\ncomment\n64\n48\n3\n25\n1\n0\n2\n4\n6\n-\n-\n0\n300\n0\n";
    text += "15\n15\n15\n15\n15\n15\n1\n2\n0\n1\n1\n0\n0\n0\n45\n1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n";
    text += "1\n1\n0\n1\n0 0\n64 48\n";
    // Three lines for each picture, du, dv and brightness; the reader sorts them into three
    // vectors with one entry a picture.
    text += "0\n0\n0\n6\n4\n-20\n-2\n0\n30\n";
    qre::MPEG4EncoderParams params;
    ASSERT_EQ(params.ReadParamFile(TextFile(text).u16string()), Status::Ok);
    EXPECT_EQ(params.spriteDu, (std::vector<int32_t>{0, 6, -2}));
    EXPECT_EQ(params.spriteDv, (std::vector<int32_t>{0, 4, 0}));
    EXPECT_EQ(params.spriteBrightness, (std::vector<int32_t>{0, -20, 30}));

    const Bytes source = referee::Ffmpeg(referee::VideoSource(64, 48, 3) + " -f rawvideo -");
    // The trajectory is set just before its picture is given, and with one warping point each
    // picture uses one entry of each vector.
    const Encoded encoded = Encode(params, source, [&](qre::MPEG4VideoEncoder& encoder, int picture) {
        EXPECT_EQ(
            encoder.SetWarpingPoints(std::span(params.spriteDu).subspan(picture, 1),
                                     std::span(params.spriteDv).subspan(picture, 1), params.spriteBrightness[picture]),
            0);
    });
    const size_t frameSize = source.size() / 3;
    const Bytes decoded = DecodeMpeg4(encoded.stream).pictures;
    ASSERT_EQ(decoded.size(), 2 * frameSize);
    EXPECT_TRUE(SameBytes(decoded, std::span(encoded.reconstruction).subspan(frameSize)));

    // 7.8.4 with one point: the sprite moved by du / 2 and dv / 2 samples; 7.8.6: times (100 + factor) / 100.
    const ByteSpan sprite = std::span(encoded.reconstruction).first(64 * 48);
    // Half samples become whole ones here: du 6 and dv 4 are 3 across and 2 down, and du -2 is 1
    // to the left.
    for (const auto& [picture, across, down, factor] : {std::tuple{1, 3, 2, -20}, std::tuple{2, -1, 0, 30}}) {
        int wrong = 0;
        // The ranges keep the source sample inside the sprite for both pictures: row 45 + 2 is 47,
        // and columns run from 1 - 1 = 0 to 60 + 3 = 63.
        for (int y = 0; y < 46; ++y) {
            for (int x = 1; x < 61; ++x) {
                // Rounds to nearest and clips at the top: 100 with factor -20 gives 8050 / 100 =
                // 80, and 200 with factor 30 gives 260, cut to 255.
                const int expected = std::min((sprite[(y + down) * 64 + x + across] * (100 + factor) + 50) / 100, 255);
                // `picture - 1` because the decoded pictures start after the sprite. Misses are
                // counted, so a failure reports one number for the picture.
                wrong += decoded[(picture - 1) * frameSize + y * 64 + x] != expected ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << picture;
    }
}

TEST(Mpeg4Encoder, RefusesWarpingPointsThatCannotBeCoded) {
    qre::MPEG4EncoderParams params;
    params.core = {.width = 64,
                   .height = 48,
                   .sprite_enable = 1,
                   .no_of_sprite_warping_points = 2,
                   .sprite_brightness_change = 1,
                   .sprite_width = 64,
                   .sprite_height = 48};
    qre::MPEG4VideoEncoder encoder;
    const std::array<int32_t, 2> fine = {16383, -16383};
    // Before Init the answer is 1. Afterwards 0 means taken and 2 means that the values cannot be
    // coded.
    EXPECT_EQ(encoder.SetWarpingPoints(fine, fine, 0), 1);
    ASSERT_EQ(encoder.Init(&params), Status::Ok);
    // The brightness factor is tried on both sides of its limits, -112 and 1648. The last two
    // calls fail on the vectors instead: 16384 is one past the largest component, and one dv does
    // not match two points.
    EXPECT_EQ(encoder.SetWarpingPoints(fine, fine, -112), 0);
    EXPECT_EQ(encoder.SetWarpingPoints(fine, fine, 1648), 0);
    EXPECT_EQ(encoder.SetWarpingPoints(fine, fine, 1649), 2);
    EXPECT_EQ(encoder.SetWarpingPoints(fine, fine, -113), 2);
    EXPECT_EQ(encoder.SetWarpingPoints(fine, std::array<int32_t, 2>{0, 16384}, 0), 2);
    EXPECT_EQ(encoder.SetWarpingPoints(fine, std::array<int32_t, 1>{0}, 0), 2);
}

TEST(Mpeg4Encoder, RefusesLessThanOneBitAPicture) {
    qre::MPEG4EncoderParams params;
    params.info.width = params.info.height = 32;
    // The frame rate is left at its default, and the test depends on it: 29 bits a second is less
    // than one bit a picture only above 29 pictures a second.
    params.info.bitrate = 29;
    EXPECT_EQ(qre::MPEG4VideoEncoder().Init(&params), Status::InitFailed);
}

TEST(Mpeg4Encoder, ReadsAParameterFile) {
    const auto textFile = TextFile;
    // A 0 ends the matrix early, so the 18 after it is not taken.
    const std::string matrix = textFile("16\n17\n0\n18\n");
    qre::MPEG4EncoderParams params;
    // Text after a number is ignored, as in "64 width". No line holds the 4 expected of quantP:
    // "none" is not a number and leaves the default. 25 and 2 make the frame rate 25 / 2 = 12.5,
    // and naming a matrix file is enough to set quant_type to 1.
    const Path file = textFile("1\n2\n64 width\n48\n9\n25\n2\n0\n5\nnone\n7\n-\n" + matrix + "\n0\n12\n2\n");
    ASSERT_EQ(params.ReadParamFile(file.u16string()), Status::Ok);
    EXPECT_EQ(params.info.width, 64);
    EXPECT_EQ(params.info.frameRate, 12.5);
    EXPECT_EQ(params.core.quantP, 4);
    EXPECT_EQ(params.core.bFrames, 2);
    EXPECT_EQ(params.core.quant_type, 1);
    EXPECT_EQ(params.core.nonIntraMatrix, (Bytes{16, 17}));
}

}  // namespace
}  // namespace test
