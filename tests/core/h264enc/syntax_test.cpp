#include <gtest/gtest.h>

#include "core/h264enc/control/check_params.h"
#include "core/h264enc/control/parameter_sets.h"
#include "core/h264enc/syntax/header_writers.h"
#include "core/h264enc/syntax/sei_writers.h"
#include "encoding.h"

namespace qre::h264::enc::testing {
namespace {

template <class Write>
Bytes Written(Write write) {
    std::array<uint8_t, 512> buffer{};
    BitWriter bits(buffer);
    write(bits);
    const auto bytes = bits.Flush();
    return {bytes.begin(), bytes.end()};
}

H264SeqParamSet SpsWithHrd() {
    H264EncoderParams params = ParamsOf("t8 matrices");
    EXPECT_EQ(CheckParams(params), Status::Ok);
    H264SeqParamSet sps = SetSequenceParameters(params);
    sps.vui_parameters_present_flag = true;
    sps.vui.nalHrd = {{{64'000, 16'016, false}, {1'280'000, 4096, true}}, 8, 4, 4, 0};
    return sps;
}

TEST(H264HeaderWriters, AFullVuiIsReadBack) {
    H264SeqParamSet sps = SpsWithHrd();
    VuiParameters& vui = sps.vui;
    vui.sar_width = 7;
    vui.sar_height = 5;
    vui.video_full_range_flag = vui.low_delay_hrd_flag = vui.bitstream_restriction_flag = true;
    vui.matrix_coefficients = 1;
    vui.num_reorder_frames = 1;
    vui.max_dec_frame_buffering = 3;
    Bytes stream;
    AccessUnitWriter(stream).PutNALUnit(NalType::Sps, true, Written([&](BitWriter& bits) {
                                            PutSPS(bits, sps);
                                            PutTrailingBits(bits);
                                        }));
    const auto parsed = ParseSps(NalUnit(std::span(stream).subspan(4)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->vui, vui);
}

TEST(H264SeiWriters, WriteTheMessagesOfAnnexD) {
    const H264SeqParamSet sps = SpsWithHrd();
    EXPECT_EQ(Written([](BitWriter& bits) { PutRecoveryPointSEI(bits, {3, true}); }), (Bytes{6, 2, 0x24, 0x40}));

    const InitialCpbRemoval removals[] = {{0xFE, 0}, {2, 4}};
    EXPECT_EQ(Written([&](BitWriter& bits) { PutBufferingPeriodSEI(bits, sps, removals, {}); }),
              (Bytes{0, 5, 0xFF, 0x00, 0x01, 0x02, 0x40}));

    PictureTiming timing = {{{1, 2}}, 3, {}};
    timing.timestamps[1].emplace().n_frames = 255;
    timing.timestamps[1]->seconds = 1;
    EXPECT_EQ(Written([&](BitWriter& bits) { EXPECT_EQ(PutPicTimingSEI(bits, sps, timing), Status::Ok); }),
              (Bytes{1, 6, 0x12, 0x34, 0x00, 0x7F, 0xC1, 0x40}));
    timing.pic_struct = 9;
    EXPECT_EQ(Written([&](BitWriter& bits) { EXPECT_EQ(PutPicTimingSEI(bits, sps, timing), Status::Failed); }),
              Bytes{});

    const Bytes message = Written([](BitWriter& bits) { PutUserDataSEI(bits, Bytes(239, 7)); });
    ASSERT_EQ(message.size(), 3U + 255);
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 3), (Bytes{5, 255, 0}));
}

}  // namespace
}  // namespace qre::h264::enc::testing
