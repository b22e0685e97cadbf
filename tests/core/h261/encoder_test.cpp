/*
 * Encodes raw pictures with the H.261 encoder and checks that the referee and the core decoder
 * both rebuild what the encoder itself reconstructed. The core decoder must match it byte for
 * byte, while the referee only has to reach 55 dB. A second test covers the parameter file and how
 * Init treats frame rate and size.
 */
#include "core/h261/h261_video_decoder.h"
#include "core/h261/h261_video_encoder.h"
#include "support/h26x_encoding.h"

namespace test {
namespace {

using namespace qre;

TEST(H261Encoder, DecodersAgreeWithItsReconstruction) {
    for (const auto& [scale, quant, filter] :
         {std::tuple(1, 9, "scroll=h=0.06:v=-0.03"), {2, 2, "null"}, {1, 1, "noise=alls=100:allf=t"}}) {
        SCOPED_TRACE(filter);
        H261EncoderParams params;
        params.info.width = 176 * scale;
        params.info.height = 144 * scale;
        params.IntraQP = params.InterQP = quant;
        const Bytes pictures = RawPictures(params.info.width, params.info.height, 5, filter);
        const EncodedClip clip = EncodeAtCore(H261VideoEncoder(), params, pictures);
        EXPECT_EQ(clip.types, "IPPPP");

        const Path file = TempFile("coded.h261", clip.stream);
        // The referee makes this remark about every H.261 stream, its own included.
        for (const std::string& line : Split(referee::Complaints(file), '\n')) {
            EXPECT_TRUE(line.ends_with("first frame is no keyframe")) << line;
        }
        EXPECT_GE(RefereePsnr(clip, file), 55);
        EXPECT_GE(Psnr(clip.reconstruction, pictures), 30);
        EXPECT_TRUE(SameBytes(DecodeAtCore(H261VideoDecoder(), clip.stream).samples, clip.reconstruction));
    }
}

TEST(H261Encoder, TakesItsSettingsFromAFileAndTheFrameRate) {
    H261EncoderParams params;
    // Starts at 1 so that the 0 checked below can only have come from the file.
    params.RateControl = 1;
    ASSERT_EQ(params.ReadParamFile(ParameterFile(u"\n\n176\n144\n\n3\n4\n20\n7\n7\n0\n0\n")), Status::Ok);
    EXPECT_EQ(std::tuple(params.info.width, params.IntraPeriod, params.RateControl), std::tuple(176, 20, 0));

    H261VideoEncoder encoder;
    params.info.frameRate = 15;
    ASSERT_EQ(encoder.Init(&params), Status::Ok);
    ASSERT_EQ(encoder.GetInfo(&params), Status::Ok);
    // H.261 counts pictures at 30000/1001 Hz, and 29.97 / 15 is about 2.
    EXPECT_EQ(params.FrameSkip, 2);
    // H.261 has only QCIF and CIF, and a width of 320 is neither 176 nor 352.
    params.info.width = 320;
    EXPECT_EQ(encoder.Init(&params), Status::InvalidParameter);
}

}  // namespace
}  // namespace test
