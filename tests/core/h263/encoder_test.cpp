/*
 * Encodes short raw clips under a table of H.263 options and holds the encoder's reconstruction
 * against the referee, the core decoder and the source pictures. ParamsOf turns a table row into
 * parameters for the encoding, picture type and size tests; the last test reads them from a file
 * instead. The core decoder must reproduce the reconstruction byte for byte, the other comparisons
 * only have to reach a PSNR limit.
 */
#include "core/h263/h263_video_decoder.h"
#include "core/h263/h263_video_encoder.h"
#include "support/h26x_encoding.h"

namespace test {
namespace {

using namespace qre;

constexpr const char* kPanning = "scroll=h=0.06:v=-0.03";
constexpr const char* kNoise = "noise=alls=100:allf=t";

// The defaults describe a plain QCIF clip, so a row names just what it changes. The table uses
// designated initialisers, which must follow the order of these fields.
struct Case {
    const char* name;
    int width = 176;
    int height = 144;
    const char* filter = kPanning;
    int quant = 5;
    int umv = 0;
    int overlapped = 0;
    int advancedIntra = 0;  ///< With modified quantisation.
    int gobHeaders = 0;
    int search = 1;
};

constexpr Case kCases[] = {
    {.name = "qcif"},
    {.name = "cif_spiral", .width = 352, .height = 288, .gobHeaders = 1, .search = 0},
    {.name = "qvga", .width = 320, .height = 240},
    {.name = "hd", .width = 1280, .height = 720, .filter = "null", .gobHeaders = 2},
    {.name = "off_grid", .width = 100, .height = 60},
    {.name = "noise", .filter = kNoise, .quant = 1},
    {.name = "long_vectors", .umv = 1},
    {.name = "reversible_vectors", .umv = 3},
    {.name = "overlapped", .overlapped = 1},
    {.name = "overlapped_long", .umv = 1, .overlapped = 1, .gobHeaders = 1},
    {.name = "advanced_intra", .quant = 12, .umv = 2, .advancedIntra = 1, .gobHeaders = 1},
    {.name = "extended_levels", .filter = kNoise, .quant = 1, .advancedIntra = 1},
};

H263EncoderParams ParamsOf(const Case& row) {
    H263EncoderParams params;
    params.info.width = row.width;
    params.info.height = row.height;
    params.IntraQP = params.InterQP = row.quant;
    params.UMVMode = row.umv;
    params.AdvancedPrediction = row.overlapped;
    params.AdvancedIntraCoding = params.ModifiedQuantization = row.advancedIntra;
    params.GOBHeaders = row.gobHeaders;
    params.SearchAlgorithm = row.search;
    return params;
}

// Keeps the last third of each 4:2:0 picture. A QCIF picture takes 176 * 144 * 3 / 2 = 38016
// bytes, of which offsets 25344 to 38015 are chroma. The size is fixed, so table rows that set
// overlapped must stay QCIF.
Bytes ChromaOfQcif(const Bytes& pictures) {
    constexpr size_t kLuma = 176 * 144;
    Bytes chroma;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (i % (kLuma * 3 / 2) >= kLuma) chroma.push_back(pictures[i]);
    }
    return chroma;
}

TEST(H263Encoder, DecodersAgreeWithItsReconstruction) {
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        H263EncoderParams params = ParamsOf(row);
        const Bytes pictures = RawPictures(row.width, row.height, 5, row.filter);
        const EncodedClip clip = EncodeAtCore(H263VideoEncoder(), params, pictures);
        const Path file = TempFile("coded.h263", clip.stream);
        EXPECT_EQ(referee::Complaints(file), "");
        // Under Annex F the referee takes the vector difference of the macroblock to the right for its vector
        // (H263Layers.OverlappedCompensationTakesTheVectorsOfTheNeighbours), so only its chroma is held.
        EXPECT_GE(row.overlapped != 0
                      ? Psnr(ChromaOfQcif(referee::DecodeVideo(file)), ChromaOfQcif(clip.reconstruction))
                      : RefereePsnr(clip, file),
                  55);
        EXPECT_GE(Psnr(clip.reconstruction, pictures), 28);
        EXPECT_TRUE(SameBytes(DecodeAtCore(H263VideoDecoder(), clip.stream).samples, clip.reconstruction));
    }
}

TEST(H263Encoder, ChoosesPictureTypes) {
    H263EncoderParams params = ParamsOf(kCases[0]);
    params.IntraPeriod = 4;
    Bytes pictures = RawPictures(176, 144, 6);
    pictures.resize(pictures.size() / 6 * 8, 250);  // A cut to white.
    // Counting from 0, picture 4 is intra because the period is 4, and picture 6 because the cut
    // leaves nothing useful to predict from; picture 7 repeats it and can be P again.
    EXPECT_EQ(EncodeAtCore(H263VideoEncoder(), params, pictures).types, "IPPPIPIP");

    params.info.bitrate = 1;
    // A bit rate of 1 leaves no room after the first picture, so the other seven get no type.
    EXPECT_EQ(EncodeAtCore(H263VideoEncoder(), params, pictures).types, "I-------");
}

TEST(H263Encoder, RefusesSizesThatTheHeaderCannotHold) {
    // The header holds sizes in units of 4, which 150 is not a multiple of; width stops at 512 * 4
    // = 2048 and height at 288 * 4 = 1152, each passed here by one unit.
    for (const auto& [width, height] : {std::pair(200, 150), {2052, 288}, {352, 1156}}) {
        H263EncoderParams params = ParamsOf({"", width, height});
        EXPECT_EQ(H263VideoEncoder().Init(&params), Status::InvalidParameter) << width;
    }
}

TEST(H263Encoder, ReadsAParameterFile) {
    H263EncoderParams params;
    const auto file = ParameterFile(
        u"\n\n320 width\n240\n\n30000\n1000\n3\n4\n5\n12\n1\n9\n9\n0\n1\n0\n1\n90000\n40\n2\n1\n1\n2\n1\n0\n16:11\n");
    ASSERT_EQ(params.ReadParamFile(file), Status::Ok);
    // The file's 30000 / 1000 is scaled by 60 to H.263's 1.8 MHz base clock, so the ratio stays
    // 30.
    EXPECT_EQ(std::pair(params.PictureClock, params.ClockIncrement), std::pair(1'800'000, 60'000));
    EXPECT_EQ(std::tuple(params.info.width, params.info.bitrate, params.GOBHeaders), std::tuple(320, 90'000, 2));
    EXPECT_EQ(std::pair(params.PixelAspectWidth, params.PixelAspectHeight), std::pair(16, 11));
}

}  // namespace
}  // namespace test
