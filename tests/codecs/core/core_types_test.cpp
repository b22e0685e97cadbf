/*
 * Checks the conversions between the codecs' own stream descriptions and those of the core, in
 * both directions where both exist. Type codes and statuses are compared as plain numbers, so a
 * renumbered enumerator on either side shows up here. Some conversions lose detail, and the tests
 * fix what comes back then: an unknown value, a refusal or a default.
 */
#include "codecs/core/core_types.h"

#include <gtest/gtest.h>

#include "codecs/component.h"

namespace dazud::codecs {
namespace {

// Takes raw numbers, so that the tables also fix the values behind the enumerators; the version
// stays 0 unless a row gives one.
FullStreamType typeOf(int type, int subType, int version = 0) {
    return {StreamType{type}, StreamSubType{subType}, version};
}

constexpr int kNone = 65535;

TEST(CoreTypes, ChoosesTheCoresCodeByTypeSubtypeAndVersion) {
    // Stands for an empty result, so that codes and refusals fit in one column; no expected code
    // is negative.
    constexpr int kRefused = -1;
    const std::pair<FullStreamType, int> audio[] = {
        {typeOf(4097, 3), 2},         {typeOf(4103, 0), 256},      {typeOf(4103, 8), 320},
        {typeOf(4103, 7, 2), 544},    {typeOf(4103, 1), kRefused}, {typeOf(4103, 8, 3), kRefused},
        {typeOf(4105, 0), 2048},      {typeOf(4105, 2), 2048},     {typeOf(4105, 3), 2065},
        {typeOf(4105, 14), kRefused}, {typeOf(4109, 0), kRefused},
    };
    // Several inputs may share a code, as 4105 with subtypes 0 and 2 both give 2048, so the
    // mapping cannot be undone in every case. An unsupported version is refused even where the
    // subtype is known: 4103 with subtype 8 gives 320, but not in version 3.
    for (const auto& [type, code] : audio) {
        const auto core = audioTypeToCore(type);
        EXPECT_EQ(core ? static_cast<int>(*core) : kRefused, code);
    }

    const std::pair<FullStreamType, int> containers[] = {
        {typeOf(12292, 11), 4480},   {typeOf(12292, 0), 4736},    {typeOf(12293, 5), 4801},
        {typeOf(12293, 5, 1), 4800}, {typeOf(12294, 0, 7), 4160}, {typeOf(4103, 8, 2), 4640},
        {typeOf(4105, 1), 4194304},  {typeOf(4105, 0), 0},        {typeOf(8199, 13), 1310720},
        {typeOf(12298, 0), 0},
    };
    // Containers have no empty result: a type without a counterpart gives 0. The version matters
    // here too, as 12293 with subtype 5 gives 4801 for version 0 and 4800 for version 1.
    for (const auto& [type, code] : containers) EXPECT_EQ(static_cast<int>(containerTypeToCore(type)), code);

    EXPECT_EQ(containerTypeFromCore(qre::SystemStreamType{4802}), typeOf(12293, 5, 2));
    // This code names the type and version but no particular subtype, which comes back as kNone.
    EXPECT_EQ(audioTypeFromCore(qre::AudioStreamType{512}), typeOf(4103, kNone, 2));
    EXPECT_FALSE(videoTypeToCore({StreamType::VP8}));
}

TEST(CoreTypes, MapsColourFormatsAcrossTheGapInTheCoresNumbers) {
    EXPECT_EQ(colorFormatToCore(ColorFormat::YUV444), qre::ColorFormat::YUV444);
    EXPECT_EQ(colorFormatToCore(ColorFormat::Y411), qre::ColorFormat::Y411);
    EXPECT_EQ(colorFormatToCore(ColorFormat::Unknown), qre::ColorFormat::None);
    // Formats that only the core has must come back as Unknown, not as whichever format has a
    // nearby number.
    EXPECT_EQ(colorFormatFromCore(qre::ColorFormat::YUV420_RANGEMAP), ColorFormat::Unknown);
    EXPECT_EQ(colorFormatFromCore(qre::ColorFormat::GRAYA), ColorFormat::Unknown);
}

TEST(CoreTypes, TurnsAPixelsShapeIntoThePicturesAndBack) {
    const qre::VideoStreamInfo core{.width = 720,
                                    .height = 576,
                                    .colorFormat = qre::ColorFormat::YUV420,
                                    .aspectRatioX = 16,
                                    .aspectRatioY = 15,
                                    .interlaceType = qre::InterlaceType::BottomFieldFirst,
                                    .streamType = qre::VideoStreamType::H264,
                                    .streamSubType = qre::VideoStreamSubType::Avc1};
    VideoStreamInfo info;
    ASSERT_TRUE(videoInfoFromCore(core, info));
    // The core gives the shape of a pixel, the codecs that of the picture: 720 * 16 to 576 * 15 is
    // 11520 to 8640, or 4 to 3. Going back, 4 * 576 to 3 * 720 gives 16 to 15 again.
    EXPECT_EQ(std::pair(info.displayRatioWidth(), info.displayRatioHeight()), std::pair(4, 3));
    EXPECT_EQ(info.colorFormat(), ColorFormat::YUV420);
    EXPECT_EQ(info.scanType(), ScanType::BottomFieldFirst);
    EXPECT_EQ(pictureStructureOf(info.scanType()), qre::PictureStructure{11});
    EXPECT_EQ(info.streamSubType(), StreamSubType::AVC1);

    const qre::VideoStreamInfo back = videoInfoToCore(info);
    EXPECT_EQ(std::tie(back.aspectRatioX, back.aspectRatioY, back.interlaceType, back.streamSubType),
              std::tie(core.aspectRatioX, core.aspectRatioY, core.interlaceType, core.streamSubType));
    // Without a full display ratio there is nothing to derive a pixel shape from, so it falls back
    // to 1.
    info.setDisplayRatioHeight(0);
    EXPECT_EQ(videoInfoToCore(info).aspectRatioX, 1);
}

TEST(CoreTypes, CompletesTheDescriptionOfLinearPcm) {
    AudioStreamInfo info;
    ASSERT_TRUE(audioInfoFromCore({.channels = 2, .bitsPerSample = 8, .streamType = qre::AudioStreamType::Pcm}, info));
    // Both values are derived, as the core leaves them out: two channels of 8 bits make 2 bytes a
    // frame, and 8-bit samples count as unsigned.
    EXPECT_EQ(std::pair(info.bytesPerFrame(), info.pcmFlags()), std::pair(2, kPcmUnsigned));
    // Not a round trip: what came in as Pcm goes back as Lpcm.
    EXPECT_EQ(audioInfoToCore(info).streamType, qre::AudioStreamType::Lpcm);
    EXPECT_FALSE(audioInfoFromCore({.streamType = qre::AudioStreamType::TwinVq}, info));
}

TEST(CoreTypes, MapsStatusesToCodecErrors) {
    // Different statuses may share an error, as -996 and -897 do, and the positive status 2 gives
    // the same error as -999.
    const std::pair<int, uint32_t> cases[] = {{0, 0},    {-998, 7},  {-996, 3},  {-897, 3},  {-995, 8},
                                              {-899, 1}, {-896, 4},  {-895, 9},  {-883, 10}, {-882, 11},
                                              {-879, 5}, {-878, 12}, {-876, 13}, {-999, 6},  {2, 6}};
    for (const auto& [status, error] : cases)
        EXPECT_EQ(codecErrorFromStatus(qre::Status{status}), CodecError{error}) << status;
}

}  // namespace
}  // namespace dazud::codecs
