// The encoder's own reconstruction against what ffmpeg makes of the stream.
#include <gtest/gtest.h>

#include <regex>

#include "encoding.h"
#include "primitives/cpu.h"
#include "support/compare.h"

namespace qre::h264::enc::testing {
namespace {

// Every two values of any two settings meet in some row. Fields have deblock=2 only with short slices here: for long
// ones see EqualsOurDecodeForFieldsWithUnfilteredSliceEdges.
constexpr const char* kPairwiseSettings[] = {
    "cabac=0 b=2 bref=2 direct=2 refs=5 split=2 effort=4 me=11 slices=4 deblock=2 bff chroma=0",
    "cabac=1 b=3 bref=1 direct=1 refs=3 t8 split=2 effort=5 me=0 slices=4 deblock=1 tff trellis=1",
    "cabac=1 b=2 bref=0 direct=0 refs=1 split=1 effort=1 me=10 slices=4 deblock=0 trellis=3",
    "cabac=0 b=3 bref=0 direct=0 refs=3 t8 split=0 effort=2 me=1 slices=1 deblock=2 mbaff inference=0",
    "cabac=0 b=3 bref=2 direct=2 refs=1 t8 split=1 effort=6 me=3 slices=1 deblock=0 tff chroma=2",
    "cabac=1 b=2 bref=2 direct=1 refs=5 split=0 effort=0 me=9 slices=4 deblock=1 mbaff implicit",
    "cabac=1 b=3 bref=1 direct=2 refs=5 split=0 effort=3 me=5 slices=1 deblock=0 depth=10",
    "cabac=1 b=2 bref=1 direct=1 refs=1 t8 split=1 effort=3 me=8 slices=4 deblock=2 bff",
    "cabac=0 b=2 bref=0 direct=2 refs=5 split=1 effort=2 me=4 slices=4 deblock=1 tff t8 matrices",
    "cabac=0 b=0 refs=3 t8 split=2 effort=0 me=2 slices=1 deblock=0",
    "cabac=1 b=3 bref=1 direct=0 refs=1 t8 split=0 effort=4 me=2 slices=4 deblock=1 bff matrices",
    "cabac=0 b=3 bref=1 direct=2 refs=5 t8 split=0 effort=1 me=8 slices=1 deblock=1 mbaff trellis=3",
    "cabac=0 b=0 refs=1 split=1 effort=5 me=0 slices=1 deblock=2 mbaff depth=10",
    "cabac=0 b=2 bref=0 direct=1 refs=3 t8 split=2 effort=6 me=5 slices=4 deblock=2 bff implicit",
    "cabac=1 b=0 refs=5 split=1 effort=6 me=1 slices=4 deblock=1 inference=0",
    "cabac=1 b=2 bref=2 direct=1 refs=3 split=1 effort=2 me=3 slices=4 deblock=2 chroma=2",
    "cabac=1 b=2 bref=2 direct=0 refs=5 split=0 effort=5 me=4 slices=1 deblock=0 trellis=1",
    "cabac=0 b=3 bref=0 direct=0 refs=3 t8 split=0 effort=3 me=11 slices=4 deblock=1 tff chroma=0",
    "cabac=0 b=3 bref=1 direct=0 refs=1 t8 split=2 effort=2 me=9 slices=4 deblock=0 bff depth=10",
    "cabac=1 b=3 bref=1 direct=2 refs=1 t8 split=1 effort=0 me=4 slices=4 deblock=2 tff implicit",
    "cabac=0 b=2 bref=1 direct=1 refs=3 t8 split=2 effort=4 me=10 slices=1 deblock=0 mbaff inference=0",
    "cabac=0 b=0 refs=3 split=2 effort=1 me=9 slices=4 deblock=2 tff t8 matrices",
    "cabac=1 b=3 bref=0 direct=0 refs=5 split=0 effort=0 me=3 slices=1 deblock=1 mbaff",
    "cabac=1 b=3 bref=1 direct=1 refs=1 split=1 effort=6 me=11 slices=4 deblock=0 mbaff chroma=0",
    "cabac=1 b=2 bref=2 direct=1 refs=1 t8 split=2 effort=3 me=1 slices=1 deblock=0 tff trellis=3",
    "cabac=0 b=2 bref=0 direct=2 refs=3 split=1 effort=3 me=2 slices=4 deblock=2 mbaff trellis=1",
    "cabac=1 b=0 refs=5 split=0 effort=5 me=5 slices=4 deblock=1 bff chroma=2",
    "cabac=0 b=2 bref=2 direct=1 refs=3 split=2 effort=1 me=4 slices=4 deblock=1 bff depth=10",
    "cabac=0 b=3 bref=2 direct=2 refs=5 t8 split=0 effort=6 me=10 slices=4 deblock=2 tff",
    "cabac=0 b=0 refs=5 split=0 effort=3 me=0 slices=1 deblock=0 implicit",
    "cabac=0 b=0 refs=3 split=1 effort=4 me=8 slices=1 deblock=0 tff trellis=1",
    "cabac=1 b=2 bref=2 direct=2 refs=1 split=2 effort=0 me=0 slices=4 deblock=2 bff inference=0",
    "cabac=1 b=3 bref=2 direct=1 refs=5 t8 split=2 effort=6 me=8 slices=4 deblock=0 matrices",
    "cabac=0 b=0 refs=3 t8 split=2 effort=4 me=3 slices=4 deblock=2 bff trellis=3",
    "cabac=1 b=2 bref=0 direct=0 refs=3 split=2 effort=4 me=0 slices=1 deblock=0 chroma=2",
    "cabac=1 b=2 bref=2 direct=0 refs=1 t8 split=1 effort=2 me=5 slices=4 deblock=1 mbaff trellis=1",
    "cabac=1 b=3 bref=0 direct=2 refs=3 t8 split=1 effort=5 me=9 slices=4 deblock=2 mbaff matrices",
    "cabac=0 b=3 bref=2 direct=1 refs=5 split=0 effort=2 me=2 slices=1 deblock=1 tff implicit",
    "cabac=0 b=0 refs=1 t8 split=0 effort=0 me=10 slices=1 deblock=1 bff trellis=1",
    "cabac=0 b=0 refs=1 split=2 effort=2 me=11 slices=4 deblock=2 trellis=3",
    "cabac=0 b=2 bref=1 direct=2 refs=1 t8 split=2 effort=1 me=1 slices=4 deblock=2 bff chroma=2",
    "cabac=1 b=0 refs=1 t8 split=2 effort=6 me=4 slices=1 deblock=1 mbaff trellis=3",
    "cabac=1 b=2 bref=0 direct=0 refs=1 split=2 effort=0 me=8 slices=4 deblock=2 mbaff depth=10",
    "cabac=0 b=0 refs=5 t8 split=2 effort=0 me=5 slices=4 deblock=2 tff chroma=0",
    "cabac=0 b=2 bref=1 direct=2 refs=5 t8 split=1 effort=1 me=3 slices=1 deblock=1 chroma=0",
    "cabac=1 b=2 bref=0 direct=2 refs=1 t8 split=0 effort=5 me=11 slices=4 deblock=2 tff inference=0",
    "cabac=1 b=2 bref=2 direct=0 refs=3 split=2 effort=1 me=11 slices=1 deblock=0 mbaff implicit",
    "cabac=0 b=0 refs=5 split=1 effort=3 me=9 slices=4 deblock=2 mbaff chroma=2",
    "cabac=1 b=0 refs=3 split=0 effort=3 me=10 slices=4 deblock=2 tff t8 matrices",
    "cabac=1 b=3 bref=2 direct=0 refs=5 split=2 effort=6 me=9 slices=1 deblock=0 trellis=1",
    "cabac=1 b=2 bref=1 direct=2 refs=1 t8 split=2 effort=4 me=1 slices=4 deblock=0 tff depth=10",
    "cabac=0 b=3 bref=1 direct=2 refs=5 split=0 effort=3 me=4 slices=4 deblock=2 bff inference=0",
    "cabac=0 b=2 bref=2 direct=1 refs=3 split=0 effort=2 me=8 slices=4 deblock=1 tff chroma=0",
    "cabac=0 b=3 bref=0 direct=1 refs=3 t8 split=0 effort=5 me=3 slices=4 deblock=0 bff implicit",
    "cabac=0 b=3 bref=0 direct=1 refs=5 t8 split=2 effort=6 me=2 slices=1 deblock=0 tff depth=10",
    "cabac=0 b=3 bref=2 direct=0 refs=3 split=2 effort=1 me=5 slices=1 deblock=1 mbaff inference=0",
    "cabac=0 b=0 refs=3 split=0 effort=0 me=1 slices=4 deblock=2 mbaff t8 matrices",
    "cabac=1 b=3 bref=0 direct=1 refs=1 t8 split=1 effort=5 me=2 slices=1 deblock=0 chroma=0",
    "cabac=0 b=3 bref=2 direct=0 refs=3 split=2 effort=4 me=5 slices=4 deblock=1",
    "cabac=0 b=3 bref=2 direct=1 refs=3 split=2 effort=0 me=11 slices=1 deblock=0 bff chroma=2",
    "cabac=1 b=0 refs=3 t8 split=0 effort=2 me=0 slices=4 deblock=0 bff",
    "cabac=1 b=3 bref=2 direct=2 refs=1 t8 split=0 effort=4 me=4 slices=4 deblock=2 mbaff chroma=0",
    "cabac=1 b=0 refs=3 split=1 effort=4 me=9 slices=4 deblock=0 chroma=0",
    "cabac=1 b=0 refs=5 t8 split=1 effort=5 me=8 slices=4 deblock=0 tff",
    "cabac=1 b=2 bref=1 direct=2 refs=1 split=0 effort=1 me=1 slices=1 deblock=0 mbaff",
    "cabac=0 b=3 bref=1 direct=2 refs=5 t8 split=2 effort=3 me=3 slices=4 deblock=2 bff inference=0",
    "cabac=1 b=0 refs=1 split=0 effort=1 me=3 slices=1 deblock=2 mbaff trellis=1",
    "cabac=1 b=2 bref=2 direct=1 refs=3 split=1 effort=4 me=10 slices=1 deblock=1 tff implicit",
    "cabac=0 b=3 bref=1 direct=2 refs=5 split=0 effort=1 me=2 slices=1 deblock=2 chroma=2",
    "cabac=0 b=0 refs=5 t8 split=1 effort=0 me=5 slices=4 deblock=1 tff trellis=3",
    "cabac=0 b=0 refs=3 split=2 effort=2 me=10 slices=4 deblock=2 bff chroma=2",
    "cabac=0 b=0 refs=1 t8 split=2 effort=6 me=0 slices=4 deblock=0 chroma=0",
    "cabac=0 b=2 bref=0 direct=0 refs=5 split=0 effort=1 me=0 slices=4 deblock=0 bff trellis=3",
    "cabac=0 b=2 bref=2 direct=2 refs=3 t8 split=2 effort=5 me=1 slices=1 deblock=0 bff trellis=1",
    "cabac=0 b=0 refs=1 t8 split=1 effort=5 me=2 slices=4 deblock=1 bff trellis=3",
    "cabac=1 b=3 bref=2 direct=0 refs=1 split=2 effort=5 me=10 slices=4 deblock=1 mbaff depth=10",
    "cabac=1 b=3 bref=0 direct=1 refs=1 split=1 effort=3 me=0 slices=1 deblock=1 bff t8 matrices",
    "cabac=1 b=2 bref=2 direct=0 refs=5 t8 split=1 effort=5 me=3 slices=1 deblock=1 tff depth=10",
    "cabac=1 b=0 refs=3 t8 split=2 effort=1 me=9 slices=1 deblock=1 inference=0",
    "cabac=0 b=2 bref=1 direct=0 refs=1 split=2 effort=0 me=4 slices=4 deblock=2 mbaff",
    "cabac=0 b=3 bref=2 direct=0 refs=5 split=2 effort=4 me=8 slices=4 deblock=2 bff chroma=2",
    "cabac=0 b=0 refs=3 t8 split=0 effort=2 me=11 slices=1 deblock=1 tff matrices",
    "cabac=0 b=3 bref=1 direct=2 refs=5 t8 split=0 effort=0 me=3 slices=1 deblock=1 bff matrices",
    "cabac=0 b=2 bref=2 direct=1 refs=1 t8 split=0 effort=4 me=11 slices=4 deblock=2 bff trellis=1",
    "cabac=0 b=2 bref=2 direct=1 refs=3 split=1 effort=6 me=2 slices=4 deblock=1 mbaff inference=0",
    "cabac=1 b=2 bref=0 direct=2 refs=1 t8 split=2 effort=0 me=1 slices=4 deblock=1 tff implicit",
    "cabac=0 b=0 refs=5 t8 split=0 effort=4 me=9 slices=1 deblock=1 tff trellis=3",
    "cabac=0 b=0 refs=1 split=1 effort=4 me=8 slices=1 deblock=0 bff implicit",
    "cabac=1 b=3 bref=2 direct=1 refs=3 split=2 effort=6 me=11 slices=4 deblock=2",
    "cabac=0 b=3 bref=2 direct=1 refs=1 split=1 effort=0 me=10 slices=1 deblock=0 chroma=0",
    "cabac=1 b=3 bref=2 direct=0 refs=1 split=0 effort=4 me=9 slices=4 deblock=1 tff",
    "cabac=1 b=3 bref=2 direct=1 refs=3 split=2 effort=6 me=4 slices=1 deblock=1 bff chroma=2",
    "cabac=1 b=0 refs=1 split=1 effort=3 me=11 slices=1 deblock=0 mbaff depth=10",
    "cabac=1 b=0 refs=1 t8 split=2 effort=1 me=5 slices=4 deblock=2 bff matrices",
    "cabac=0 b=3 bref=1 direct=1 refs=5 t8 split=2 effort=4 me=8 slices=4 deblock=0 tff inference=0",
    "cabac=0 b=2 bref=2 direct=0 refs=3 t8 split=1 effort=3 me=1 slices=4 deblock=0 tff chroma=0",
};

// Each row is appended to the common settings "level=21", so the rows with level=31 and level=10
// name a level twice. Profiles 66 and 88 have no CABAC, hence the cabac=0 beside them. Depth 12
// moves the lowest QP down by 6 * (12 - 8) to -24, which leaves room for qp=-20. Level 1 allows 99
// macroblocks in a frame, but 352x288 has 22 * 18 = 396. The default 104x88 picture has 7 * 6 = 42
// macroblocks, so slices=999 asks for far more slices than there are macroblocks, and seven equal
// slices of 6 end inside the rows of 7.
constexpr const char* kFurtherSettings[] = {
    "profile=66 cabac=0 key=4 aud",
    "profile=88 cabac=0 b=2 key=5 idr=2",
    "alpha=12 beta=-6 init=0 qp=34 qpi=20",
    "alpha=-5 beta=7 init=2 qp=40",
    "qp=51 b=2 split=2 t8 effort=3",
    "qp=10 split=2 effort=1 b=2 deblock=1 trellis=2",
    "depth=9 chroma=2 mbaff t8 b=2 split=2 qp=34",
    "depth=12 qp=-20 t8 matrices cabac=0",
    "depth=10 chroma=0 tff rc=1 bitrate=200000",
    "refs=16 b=5 bref=2 tff effort=5 split=1 level=31",
    "b=5 bref=1 refs=2",
    "b=2 backward=2 refs=4 implicit deblock=1",
    "b=3 level=10 width=352 height=288",
    "aux=1 range=-4",
    "slices=999 tff",
    // Slices that end inside a row of macroblocks, so that rows are filtered as the slices over them are done.
    "slices=7 chroma=2 depth=10 b=2 bref=1",
    "slices=6 bff chroma=0 deblock=2 t8",
    "me=0 range=0 effort=6",
};

// Encodes each row of `table` with `common` in front, then has ffmpeg judge the streams together.
// An empty `scene`, passed as nullptr, lets each row take the material that suits it; a given
// scene is used for every row, interlaced or not. Encode throws on a failure, which ends the test
// before anything is compared.
void ExpectExact(std::span<const char* const> table, const Scene& scene, int frameCount, const std::string& common) {
    std::vector<Encoded> streams;
    for (const char* settings : table) {
        // The search sees the row but not `common`, so an interlaced mode named only in `common`
        // would still get MovingScene. "mbaff" needs its own alternative, because neither "tff"
        // nor "bff" occurs in it.
        const bool isInterlaced = std::regex_search(settings, std::regex("tff|bff|mbaff"));
        streams.push_back(Encode(common + " " + settings,
                                 scene          ? scene
                                 : isInterlaced ? InterlacedScene
                                                : MovingScene,
                                 frameCount));
    }
    // The settings with deblock=1 turn the filter off, so their B frames that are no reference are
    // compared too. With 0 or 2 such frames are decoded but not compared.
    ExpectRefereeAgrees(streams);
}

TEST(H264Reconstruction, EqualsTheRefereesDecodeForEveryPairOfSettings) {
    // Frames 0 to 13 reach past the cut at frame 9 and leave five frames after it, so prediction
    // has to recover from a picture that its references do not resemble.
    ExpectExact(kPairwiseSettings, nullptr, 14, "level=21");
}

TEST(H264Reconstruction, EqualsTheRefereesDecodeForFurtherSettings) {
    ExpectExact(kFurtherSettings, nullptr, 14, "level=21");
}

// In field pictures with disable_deblocking_filter_idc 2, ffmpeg 5.1 predicts some intra blocks from samples above
// them that the deblocking filter has already changed, where 8.3.1.2 takes those constructed before it. It agrees once
// the filter changes nothing (alpha and beta at -12) and with idc 0, though with one slice in each field no edge lies
// between slices, so idc 2 must give the pictures of idc 0. There this library's decoder is the judge.
TEST(H264Reconstruction, EqualsOurDecodeForFieldsWithUnfilteredSliceEdges) {
    // The first stream is used again below as streams[0], so its settings must stay first in the
    // list and equal those of `filtered` in everything but deblock.
    std::vector<Encoded> streams;
    for (const char* settings : {"cabac=1 b=0 refs=1 slices=1 deblock=2 tff",
                                 "cabac=0 b=2 bref=1 direct=1 refs=3 t8 split=2 effort=4 slices=2 deblock=2 bff",
                                 "cabac=1 b=3 bref=2 direct=2 refs=5 split=1 effort=3 slices=1 deblock=2 tff chroma=2"})
        streams.push_back(Encode(std::string("level=21 ") + settings, InterlacedScene, 14));
    ExpectOwnDecoderAgrees(streams);

    // A check that does not lean on this library's decoder, which might share a mistake with the
    // encoder. Field coding with deblock=0 is compared with ffmpeg in the tables above, so equal
    // pictures here tie deblock=2 to that result. With b=0 no frame goes unfiltered for being a B
    // frame that is no reference.
    const Encoded filtered = Encode("level=21 cabac=1 b=0 refs=1 slices=1 deblock=0 tff", InterlacedScene, 14);
    for (size_t index = 0; index < filtered.frames.size(); ++index) {
        // The pictures are compared and not the streams, as the slice headers carry the differing
        // idc. Equality also needs the encoder to make the same choices for both values. The
        // shared index rests on both encodes being given 14 frames.
        EXPECT_TRUE(test::SameBytes(streams[0].frames[index].reconstruction, filtered.frames[index].reconstruction))
            << "frame " << index;
    }
}

// An IDR picture starts frame_num and the order count afresh, so a wrap can come only in a long
// run without one. Both the scene and the settings are chosen to avoid such a restart.
TEST(H264Reconstruction, SurvivesTheWrapOfFrameNumbersAndOrderCounts) {
    const Scene loop = [](int index, int plane, int x, int y, int depth) {
        // The remainder keeps to frames 0 to 7, so the cut at frame 9 never appears: frame 8 shows
        // frame 0 again, and frame 599 shows frame 7.
        return MovingScene(index % 8, plane, x, y, depth);
    };
    // key=999 lies beyond the 600 frames. The size of 2 * 2 macroblocks keeps three runs, 1800
    // frames together, cheap. The loop scene is passed explicitly, so the bff row gets it too
    // instead of InterlacedScene.
    ExpectExact({{"b=0", "b=2 bref=2 bff", "b=3 bref=1 direct=2"}}, loop, 600, "key=999 width=32 height=32");
}

// Brings out I_PCM, raised quantisers, the longest level codes and growing slice buffers.
TEST(H264Reconstruction, SurvivesNoise) {
    std::vector<Encoded> streams;
    const auto add = [&](const std::string& settings) {
        // Four frames of 6 * 4 = 24 macroblocks are enough here, since noise leaves prediction
        // little to work with from the first frame on.
        streams.push_back(Encode("width=96 height=64 " + settings, NoiseScene, 4));
    };
    // From the finest to the coarsest quantiser of 8 bit video. Low values leave large
    // coefficients, which need the long level codes; 51 leaves few of them.
    for (const int qp : {0, 4, 9, 14, 20, 51}) {
        // Six quantisers with three sets of tools give 18 streams, and the list below adds five.
        // The first set stays within profile 66, which has neither CABAC, B slices nor the 8x8
        // transform.
        for (const char* tools :
             {"profile=66 cabac=0", "cabac=0 t8 b=1 qpi=2 alpha=12 beta=12", "t8 b=1 effort=3 split=2"}) {
            add("qp=" + std::to_string(qp) + " " + tools);
        }
    }
    // At depth 12 the scale begins at -24, so qp=-24 is there what qp=0 is at 8 bits, with samples
    // 16 times as large. It runs with cabac=0 and without that setting, because the two entropy
    // coders write large levels in different ways.
    for (const char* settings : {"qp=0 cabac=0 chroma=2", "qp=-24 depth=12 cabac=0", "qp=-24 depth=12",
                                 "qp=12 cabac=0 mbaff", "cabac=0 rc=1 bitrate=90000000"})
        add(settings);
    ExpectRefereeAgrees(streams);
}

// Pictures smaller than a macroblock or not a multiple of 16 are coded larger and cropped: 854
// samples take 54 columns, or 864, of which 10 are cut off.
TEST(H264Reconstruction, SurvivesExtremeSizes) {
    // In 4:2:0, frames are cropped in steps of two rows but fields in steps of four, hence
    // height=4 with tff. The first two sizes have a single macroblock for the three slices asked
    // for. No level=21 here: 854x480 has 54 * 30 = 1620 macroblocks, and level 2.1 allows 792.
    ExpectExact({{"width=2 height=2", "width=16 height=16", "width=854 height=480", "width=2 height=4 tff"}}, nullptr,
                4, "b=1 split=1 slices=3");
}

TEST(H264Reconstruction, IsTheSourceUnderLosslessCoding) {
    std::vector<Encoded> streams;
    // H.264 bypasses the transform only where QP plus 6 for each bit of depth above 8 is zero.
    // That is qp=0 at 8 bits and qp=-12 at 10 bits, so a change of depth must change qp with it.
    for (const std::string settings :
         {"qp=0 b=2 split=2", "qp=0 cabac=0 t8 tff", "qp=0 chroma=2 t8 effort=3", "qp=-12 depth=10"}) {
        for (const auto scene : {MovingScene, NoiseScene}) {
            // deblock=1 keeps the filter off, so B frames also take part in the comparison with
            // ffmpeg below.
            streams.push_back(Encode("lossless deblock=1 width=64 height=64 " + settings, scene, 4));
            // Compares with what was painted, before any decoder is involved. A copy of the source
            // would pass this as well, so the decode after the loops must show that the stream
            // really carries these samples.
            for (const EncodedFrame& frame : streams.back().frames)
                EXPECT_TRUE(test::SameBytes(frame.reconstruction, frame.source)) << settings;
        }
    }
    ExpectRefereeAgrees(streams);
}

TEST(H264Determinism, SameBytesOnAnyThreadCountAndProcessor) {
    // The first row has more slices than the four threads, the second fewer. Both use rate
    // control, whose decisions must therefore not depend on the order in which threads finish.
    for (const std::string settings : {"slices=5 b=2 direct=2 split=1 t8 effort=2 rc=4", "slices=3 tff rc=5"}) {
        const auto encode = [&](const char* threads) {
            return Encode(settings + " width=320 height=128 bitrate=400000 " + threads, MovingScene, 12).stream;
        };
        // Must be encoded before `plain` exists, so that it uses the processor level in force
        // outside the scope.
        const Bytes expected = encode("threads=4");
        // Stays in force until the end of this pass of the loop. The second encode thus differs in
        // both thread count and processor level, so a mismatch alone does not tell which of them
        // caused it.
        const primitives::ScopedCpuLevel plain(primitives::CpuLevel::Plain);
        EXPECT_TRUE(test::SameBytes(encode("threads=1"), expected)) << settings;
    }
}

}  // namespace
}  // namespace qre::h264::enc::testing
