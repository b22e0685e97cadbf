/*
 * Runs the H.263 decoder over streams made by the referee: a table of sizes and coding options,
 * the FLV variant, three sizes joined in one stream, a damaged stream and input that must be
 * refused. Sound pictures are judged by PSNR against the referee, since two decoders need not
 * round alike; the damaged one is compared byte for byte with the core's own decoding of the sound
 * stream.
 */
#include "core/h263/h263_video_decoder.h"
#include "support/compare.h"
#include "support/core_video.h"
#include "support/referee.h"

namespace test {
namespace {

using namespace qre;

struct Case {
    const char* name;
    int width;
    int height;
    const char* options;
};

// Later tests pick rows 0, 1 and 2 by index, and the damage test needs row 2 to be CIF with GOB
// headers, so new rows belong after these.
constexpr Case kCases[] = {
    {"sub_qcif", 128, 96, "-c:v h263 -q:v 1"},
    {"qcif_dquant", 176, 144, "-c:v h263 -b:v 200k -lumi_mask 0.3 -scplx_mask 0.5"},
    {"cif_gobs", 352, 288, "-c:v h263 -q:v 4 -ps 200"},
    {"cif4_gobs", 704, 576, "-c:v h263 -q:v 9 -ps 200"},
    {"cif16_gobs", 1408, 1152, "-c:v h263 -q:v 9 -ps 200"},
    {"custom", 180, 100, "-c:v h263p -q:v 4"},
    {"short_last_gob", 64, 720, "-c:v h263p -q:v 4 -ps 100"},
    {"four_vectors", 176, 144, "-c:v h263 -q:v 4 -flags +mv4"},
    {"annex_d", 176, 144, "-c:v h263p -q:v 4 -umv 1"},
    {"annex_f", 176, 144, "-c:v h263 -q:v 4 -obmc 1 -flags +mv4"},
    {"annex_i_t", 176, 144, "-c:v h263p -q:v 2 -flags +aic -ps 300"},
    {"annex_j", 176, 144, "-c:v h263p -q:v 12 -flags +loop -ps 100"},
    {"annex_s", 176, 144, "-c:v h263p -q:v 2 -aiv 1"},
    {"together", 320, 240, "-c:v h263p -q:v 10 -umv 1 -aiv 1 -flags +aic+loop+mv4"},
};

Path Clip(const Case& row) {
    return referee::Fixture(std::string("h263_") + row.name + ".h263",
                            referee::VideoSource(row.width, row.height, 8) + " -threads 1 " + row.options);
}

TEST(H263Decoder, MatchesTheReferee) {
    for (const Case& row : kCases) {
        const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), ReadFile(Clip(row)));
        EXPECT_EQ(frames.damaged, 0) << row.name;
        EXPECT_GE(WorstFramePsnr(frames.samples, referee::DecodeVideo(Clip(row)), frames.FrameSize()), 55) << row.name;
    }
}

TEST(H263Decoder, ReadsTheFlvVariant) {
    const Path clip =
        referee::Fixture("h263_variant.flv", referee::VideoSource(200, 120, 8) + " -c:v flv -q:v 1 -qmin 1");
    // Copying to raw video drops the FLV container, so the size and the sub-type are handed to the
    // decoder separately.
    const Bytes stream = referee::Ffmpeg("-i " + Quote(clip) + " -c copy -f rawvideo -");
    const CoreFrames frames =
        DecodeAtCore(H263VideoDecoder(), stream, {.width = 200, .height = 120, .streamSubType = kFlvSubType});
    EXPECT_GE(WorstFramePsnr(frames.samples, referee::DecodeVideo(clip), frames.FrameSize()), 55);
}

TEST(H263Decoder, FollowsAChangeOfSize) {
    Bytes stream;
    Bytes expected;
    // QCIF, then sub-QCIF, then CIF, so the size both shrinks and grows. Frames of unequal size
    // rule out one frame size for the comparison, so PSNR is taken over all samples at once.
    for (const Case& row : {kCases[1], kCases[0], kCases[2]}) {
        std::ranges::copy(ReadFile(Clip(row)), std::back_inserter(stream));
        std::ranges::copy(referee::DecodeVideo(Clip(row)), std::back_inserter(expected));
    }
    EXPECT_GE(Psnr(DecodeAtCore(H263VideoDecoder(), stream).samples, expected), 55);
}

TEST(H263Decoder, ResumesAtTheNextGobAfterDamage) {
    Bytes stream = ReadFile(Clip(kCases[2]));
    const CoreFrames sound = DecodeAtCore(H263VideoDecoder(), stream);
    std::fill_n(stream.begin() + 100, 20, 0);
    const CoreFrames frames = DecodeAtCore(H263VideoDecoder(), stream);
    ASSERT_EQ(frames.times, sound.times);
    EXPECT_EQ(frames.damaged, 1);
    // CIF has 288 luma rows; damage from byte 100 on must not reach the lower 144.
    constexpr size_t kHalfOfLuma = 352 * 144;
    EXPECT_TRUE(SameBytes(frames[0].subspan(kHalfOfLuma, kHalfOfLuma), sound[0].subspan(kHalfOfLuma, kHalfOfLuma)));
}

TEST(H263Decoder, RefusesSlicesAndStreamsWithoutAHeader) {
    const Path slices = Clip({"slices", 176, 144, "-c:v h263p -structured_slices 1"});
    EXPECT_EQ(DecodeAtCore(H263VideoDecoder(), ReadFile(slices)).status, Status::Unsupported);
    // A picture start code opens with 16 zero bits, and bytes of 7 never give more than five in a
    // row.
    EXPECT_EQ(DecodeAtCore(H263VideoDecoder(), Bytes(100, 7)).status, Status::InvalidStream);
}

}  // namespace
}  // namespace test
