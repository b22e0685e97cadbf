#include <gmock/gmock.h>

#include <set>

#include "api/component_errors.h"
#include "codecs/params/audio_params.h"
#include "codecs/params/video_params.h"
#include "transcoder/hardware_choice.h"
#include "transcoder/parameters/named_parameters.h"
#include "transcoder/parameters/parameter_builders.h"

namespace dazud::kestrune {
namespace {

using namespace codecs;

TEST(NamedParameters, ReadTextsAsNumbers) {
    const struct {
        const char16_t* text;
        int32_t integer;
        double real;
    } cases[] = {
        {u" -12px", -12, -12},
        {u"+2.9", 2, 2.9},
        {u"1e2", 1, 100},
        {u"99999999999", INT32_MAX, 99999999999},
        {u"-99999999999", INT32_MIN, -99999999999},
        {u"many", 0, 0},
        {u"nan", 0, 0},
        {u" ", 0, 0},
    };
    for (const auto& c : cases) {
        const auto list = makeRef<ParameterList>();
        list->addString("N", c.text);
        EXPECT_EQ(readIntParameter(list.get(), "N"), c.integer);
        EXPECT_EQ(readDoubleParameter(list.get(), "N"), c.real);
    }
}

TEST(NamedParameters, ReachTheSettingsByTheirOwnRules) {
    constexpr int64_t kBit32 = int64_t{1} << 32;
    const auto list = makeRef<ParameterList>();
    list->add(nullptr);
    list->addInt(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, kBit32 + 1);
    list->addInt(KST_PARAM_ENCODER_H264_NUM_B_FRAMES, 5);
    list->addInt(KST_PARAM_ENCODER_H264_FIXED_FRAMERATE, kBit32);
    list->addFloat(KST_PARAM_ENCODER_H264_NUM_REF_FRAMES, 4.0);
    list->addInt(KST_PARAM_HARDWARE_ENCODER_DEVICE, kBit32 + 1);
    list->addInt(KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1, kBit32);
    list->addInt(KST_PARAM_OVERLAY_FOREGROUND_ALPHA, 0);
    list->addString(KST_PARAM_DECODER_CONFIG, u"text");
    list->addInt(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 256);
    list->addString(KST_PARAM_DEMUXER_MPEG_PACKET_ID, u"300");
    list->addInt(KST_PARAM_DEMUXER_MPEG_PACKET_ID, 257);

    const auto built = buildH264EncoderParams(list.get());
    const auto& h264 = dynamic_cast<H264EncoderParams&>(*built);
    EXPECT_EQ(h264.numBFrames, 5);
    EXPECT_FALSE(h264.fixedFramerate);
    EXPECT_EQ(h264.numRefFrames, 3);
    EXPECT_EQ(h264.hardwareDevice, kBit32 + 1);
    EXPECT_TRUE(dynamic_cast<MpegAudioEncoderParams&>(*buildMpegAudioEncoderParams(list.get())).forceMpeg1);
    EXPECT_EQ(buildVideoOverlayParams(list.get())->foregroundAlpha, 1.0);
    EXPECT_FALSE(buildAudioDecoderParams(list.get()));
    EXPECT_THAT(buildMpegTsFilterParams(list.get())->pids, testing::ElementsAre(256, 257));

    EXPECT_FALSE(buildH264EncoderParams(nullptr));
    EXPECT_EQ(buildDeinterlaceParams(nullptr)->method, KST_DEINTERLACING_BLEND);
    EXPECT_EQ(buildResizeParams(nullptr)->interpolationMethod, KST_INTERPOLATION_CUBIC);
}

using enum EncoderEngine;
using Engines = std::set<EncoderEngine>;

EncoderEngine Choose(int32_t encoder, int32_t api, const Engines& enabled, const Engines& present) {
    const auto list = makeRef<ParameterList>();
    list->addInt(KST_PARAM_HARDWARE_ENCODER, encoder);
    list->addInt(KST_PARAM_HARDWARE_ENCODER_API, api);
    return chooseHardwareEncoder({[&](EncoderEngine engine) { return enabled.contains(engine); },
                                  [&](EncoderEngine engine) { return present.contains(engine); }},
                                 list.get());
}

TEST(HardwareChoice, TakesWhatIsAskedForOrElseWhatIsThere) {
    const Engines all = {QuickSync, Nvenc, AmdMft, AmdOpenVideo};
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_OFF, 0, all, all), Software);
    EXPECT_EQ(Choose(7, 0, all, all), Software);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, all, all), QuickSync);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, all, {Nvenc, AmdMft}), Nvenc);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AUTO, 0, {QuickSync, Nvenc}, {AmdMft}), Software);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_INTEL, 0, {}, {Nvenc}), QuickSync);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 0, {}, {}), AmdMft);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 0, {AmdOpenVideo}, all), AmdOpenVideo);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO, all, {}), AmdOpenVideo);
    EXPECT_EQ(Choose(KST_HARDWARE_ENCODER_AMD, 4, all, all), Software);
}

TEST(HardwareChoice, RefusesAVendorThatIsPresentButDisabled) {
    try {
        Choose(KST_HARDWARE_ENCODER_AMD, 0, {}, {AmdOpenVideo});
        FAIL();
    } catch (const Failure& failure) {
        EXPECT_TRUE(failure.error().is(TranscoderError::NoCodec));
        EXPECT_EQ(toUtf8(failure.error().hint()),
                  "AMD VCE is present but it is disabled in the library configuration.");
    }
}

}  // namespace
}  // namespace dazud::kestrune
