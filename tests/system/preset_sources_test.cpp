// Common sources that are not progressive studio-range pictures, through every video preset: an interlaced camera
// stream, and full-range pictures from a camera's Motion JPEG and from a phone's H.264. What ffmpeg shows of the
// output is held against the preset (progressive pictures where it names them) and against ffmpeg's own encode of the
// source into the same codec (dark and light levels).
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <map>

#include "support/job.h"
#include "support/referee.h"

namespace test {
namespace {

// What the preset does with the scan: names progressive pictures, follows the source's, or names interlaced ones.
enum class Scan { Progressive, AsTheSource, Interlaced };

struct PresetRow {
    const char* name;
    const char* codec;  ///< ffprobe's name of the video codec.
    Scan scan = Scan::Progressive;
};

// Every preset with a picture, its codec, and whether it names progressive pictures.
const PresetRow kPresets[] = {
    {KST_PRESET_APPLETV_H264_480P, "h264"},
    {KST_PRESET_APPLETV_H264_720P, "h264"},
    {KST_PRESET_APPLETV_MPEG4_480P, "mpeg4"},
    {KST_PRESET_IPAD_MP4_H264_576P, "h264"},
    {KST_PRESET_IPAD_MP4_H264_720P, "h264"},
    {KST_PRESET_IPAD_MP4_MPEG4_480P, "mpeg4"},
    {KST_PRESET_IPHONE_MP4_H264_480P, "h264"},
    {KST_PRESET_IPHONE_MP4_MPEG4_480P, "mpeg4"},
    {KST_PRESET_IPOD_MP4_H264_240P, "h264"},
    {KST_PRESET_IPOD_MP4_MPEG4_240P, "mpeg4"},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_360P, "h264"},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_720P, "h264"},
    {KST_PRESET_ANDROID_TABLET_MP4_H264_720P, "h264"},
    // These follow the source's picture; Baseline codes frames only.
    {KST_PRESET_MP4_H264_AAC, "h264", Scan::AsTheSource},
    {KST_PRESET_FAST_MP4_H264_AAC, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_1080P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_720P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_480P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_480P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_360P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_360P, "h264"},
    {KST_PRESET_GENERIC_MP4_H264_240P, "h264"},
    {KST_PRESET_KINDLEFIREHD8_9_MP4_H264_1080P, "h264"},
    {KST_PRESET_KINDLEFIREHD_MP4_H264_720P, "h264"},
    {KST_PRESET_KINDLEFIRE_MP4_H264_576P, "h264"},
    {KST_PRESET_WEB_MP4_H264_720P, "h264"},
    {KST_PRESET_APPLETV2G_MP4_H264_720P, "h264"},
    {KST_PRESET_APPLETV3G_MP4_H264_1080P, "h264"},
    {KST_PRESET_IPHONE4_MP4_H264_720P, "h264"},
    {KST_PRESET_IPHONE4S_MP4_H264_1080P, "h264"},
    {KST_PRESET_IPHONE3GS_MP4_H264_480P, "h264"},
    {KST_PRESET_IPODTOUCH_MP4_H264_480P, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_1920X1080_30P_11000K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_4500K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_2500K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_960X540_30P_1800K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_1200K_AAC_96K, "h264"},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_600K_AAC_96K, "h264"},
    {KST_PRESET_WIFI_H264_1280X960_30P_4500K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_H264_960X720_30P_2500K_AAC_128K, "h264"},
    {KST_PRESET_WIFI_H264_960X720_30P_1200K_AAC_96K, "h264"},
    {KST_PRESET_WIFI_H264_640X480_30P_1200K_AAC_96K, "h264"},
    {KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K, "h264"},
    {KST_PRESET_WIFI_H264_640X480_30P_600K_AAC_96K, "h264"},
    {KST_PRESET_CELLULAR_WIDE_H264_400X224_30P_400K_AAC_40K, "h264"},
    {KST_PRESET_CELLULAR_H264_400X300_30P_400K_AAC_40K, "h264"},
    {KST_PRESET_WEBM_VP8_VORBIS, "vp8"},
    {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_3G_240P_350K_VORBIS_64K, "vp8"},
    {KST_PRESET_WEBM_VP8_4G_360P_700K_VORBIS_64K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_4G_360P_700K_VORBIS_64K, "vp8"},
    {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_SD_480P_1200K_VORBIS_128K, "vp8"},
    {KST_PRESET_WEBM_VP8_SD_576P_1600K_VORBIS_128K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_SD_576P_1600K_VORBIS_128K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_HD_720P_2500K_VORBIS_192K, "vp8"},
    {KST_PRESET_WEBM_VP8_WIDE_HD_1080P_5000K_VORBIS_192K, "vp8"},
    {KST_PRESET_ANDROID_TABLET_WEBM_VP8_720P, "vp8"},
    {KST_PRESET_DVD_PAL_4X3_MP2, "mpeg2video"},
    {KST_PRESET_DVD_PAL_16X9_MP2, "mpeg2video"},
    {KST_PRESET_DVD_NTSC_4X3_PCM, "mpeg2video"},
    {KST_PRESET_DVD_NTSC_4X3_MP2, "mpeg2video"},
    {KST_PRESET_DVD_NTSC_16X9_PCM, "mpeg2video"},
    {KST_PRESET_DVD_NTSC_16X9_MP2, "mpeg2video"},
    {KST_PRESET_VCD_PAL, "mpeg1video"},
    {KST_PRESET_VCD_NTSC, "mpeg1video"},
    {KST_PRESET_BDAV_H264_1920X1080_59_94I_PCM, "h264", Scan::Interlaced},
    {KST_PRESET_BDAV_H264_1920X1080_50I_PCM, "h264", Scan::Interlaced},
    {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1920X1080_23_976P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1440X1080_59_94I_PCM, "h264", Scan::Interlaced},
    {KST_PRESET_BDAV_H264_1440X1080_50I_PCM, "h264", Scan::Interlaced},
    {KST_PRESET_BDAV_H264_1440X1080_24P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1440X1080_23_976P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1280X720_59_94P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1280X720_50P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1280X720_24P_PCM, "h264"},
    {KST_PRESET_BDAV_H264_1280X720_23_976P_PCM, "h264"},
    {KST_PRESET_HDV_M2T_1080I_30P, "mpeg2video", Scan::Interlaced},
    {KST_PRESET_HDV_M2T_1080I_25P, "mpeg2video", Scan::Interlaced},
    {KST_PRESET_HDV_M2T_1080P_30P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_1080P_25P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_1080P_24P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_720P_60P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_720P_50P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_720P_30P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_720P_25P, "mpeg2video"},
    {KST_PRESET_HDV_M2T_720P_24P, "mpeg2video"},
};

void PrintTo(const PresetRow& row, std::ostream* stream) {
    *stream << row.name;
}

std::string CaseName(const testing::TestParamInfo<PresetRow>& info) {
    std::string name = info.param.name;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

// ffmpeg's encoder for each codec, as its own encode of the source.
const std::map<std::string, std::string> kRefereeEncoders = {
    {"h264", "libx264"},
    {"mpeg4", "mpeg4"},
    {"vp8", "libvpx"},
    {"mpeg2video", "mpeg2video"},
    {"mpeg1video", "mpeg1video -r 25"},
};

// A turning test card at 59.94 pictures a second, softened so that its turned edges make no pattern of rows that idet
// takes for fields once a preset resizes them. idet judges fields by how the picture moves between them: it calls this
// card woven top field first and never woven progressive, where on testsrc2's card it calls never-woven pictures top
// field first.
const std::string kTurningCard =
    "-f lavfi -i "
    "\"smptehdbars=size=640x360:rate=60000/1001,rotate=a=t,gblur=sigma=1.5,trim=end_frame=16,format=yuv420p,";

// A 29.97i camera stream, coded as fields, top field first: the card woven from 59.94 pictures a second.
Path InterlacedSource() {
    return referee::Fixture(
        "interlaced-camera.ts",
        kTurningCard + "interlace=scan=tff\" -c:v libx264 -bf 0 -flags +ildct+ilme -x264opts tff=1");
}

// The same stream at 29.97p, never woven: every other picture of the card.
Path ProgressiveTwin() {
    return referee::Fixture("progressive-camera.ts", kTurningCard + "framestep=2\" -c:v libx264 -bf 0");
}

// idet's verdict on each picture of the file, as it judges a picture by those around it.
std::string FieldVerdicts(const Path& file) {
    const Bytes report =
        referee::Ffmpeg("-i " + Quote(file) +
                        " -vf \"idet,metadata=mode=print:key=lavfi.idet.multiple.current_frame:file=-\" -an -f null -");
    return {report.begin(), report.end()};
}

// A dark grey left half and a light grey right half, both away from the ends of either range, so that levels that
// are stretched or squeezed show.
const std::string kGreys =
    "-f lavfi -i \"color=c=0x303030:s=160x240:r=25:d=0.32[dark];color=c=0xd0d0d0:s=160x240:r=25:d=0.32[light];"
    "[dark][light]hstack,";

struct FullRangeSource {
    const char* name;
    Path (*make)();
};

const FullRangeSource kFullRangeSources[] = {
    {"motion JPEG",
     [] { return referee::Fixture("camera-mjpeg.avi", kGreys + "format=yuvj422p\" -c:v mjpeg -q:v 2"); }},
    {"full-range H.264",
     [] { return referee::Fixture("phone-full-range.mp4", kGreys + "format=yuvj420p\" -c:v libx264 -bf 0"); }},
};

// What ffmpeg shows at a quarter and at three quarters of the picture's width, in its middle: the first picture's
// grey level there, 0 to 255, converted to RGB as the stream's signalled range says.
std::pair<int, int> Levels(const Path& file) {
    std::pair<int, int> levels;
    for (int* level : {&levels.first, &levels.second}) {
        const char* centre = level == &levels.first ? "iw/4" : "3*iw/4";
        const Bytes pixel = referee::Ffmpeg("-i " + Quote(file) + " -frames:v 1 -vf \"crop=iw/8:ih/4:" + centre +
                                            "-iw/16:ih/2-ih/8,scale=1:1:flags=area,format=rgb24\" -f rawvideo -");
        EXPECT_EQ(pixel.size(), 3u);
        *level = pixel.size() == 3 ? pixel[1] : -1;
    }
    return levels;
}

class PresetSource : public testing::TestWithParam<PresetRow> {
protected:
    const PresetRow& preset = GetParam();

    Path Transcode(const Path& source) const {
        return Convert(Socket::File(source), Socket::Preset(preset.name, "out"));
    }
};

INSTANTIATE_TEST_SUITE_P(All, PresetSource, testing::ValuesIn(kPresets), CaseName);

// docs/presets.md calls these progressive, and their devices show progressive pictures only.
TEST_P(PresetSource, DeinterlacesAnInterlacedSourceWhereItNamesProgressivePictures) {
    if (preset.scan != Scan::Progressive) GTEST_SKIP() << "the preset keeps or makes interlaced pictures";
    const Path file = Transcode(InterlacedSource());

    const auto frames = referee::Probe(file, "-show_frames -show_entries frame=interlaced_frame -select_streams v");
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) EXPECT_EQ(frame.at("interlaced_frame"), "0");
    const auto stream = referee::Probe(file, "-show_streams -select_streams v").at(0);
    EXPECT_EQ(stream.at("codec_name"), preset.codec);
    EXPECT_THAT(stream.at("field_order"), testing::AnyOf("progressive", "unknown"));

    // MPEG-1 has no way to say that it holds fields: the pictures themselves must show none. idet's verdict judges
    // that only where it sees the source's fields, and none in the same pictures never woven through the same preset.
    const std::string woven = FieldVerdicts(InterlacedSource());
    ASSERT_THAT(woven, testing::HasSubstr("current_frame=tff"));
    ASSERT_THAT(woven, testing::Not(testing::HasSubstr("current_frame=progressive")));
    const std::string twin = FieldVerdicts(Transcode(ProgressiveTwin()));
    ASSERT_THAT(twin, testing::Not(testing::ContainsRegex("current_frame=(tff|bff)")))
        << "idet sees fields in pictures that were never woven: it cannot judge this preset's deinterlacing";

    const std::string text = FieldVerdicts(file);
    EXPECT_THAT(text, testing::HasSubstr("current_frame=progressive"));
    EXPECT_THAT(text, testing::Not(testing::ContainsRegex("current_frame=(tff|bff)")));
}

// Players read MPEG-1, MPEG-2 and VP8 as studio range: a full-range picture is brought into it there, and said to be
// full range where the codec can say so.
TEST_P(PresetSource, ShowsAFullRangeSourceWithTheLevelsOfTheRefereesEncode) {
    if (preset.scan == Scan::Interlaced) GTEST_SKIP() << "the preset takes interlaced sources only";
    for (const auto& source : kFullRangeSources) {
        SCOPED_TRACE(source.name);
        const Path clip = source.make();
        const Path referee = referee::Fixture(std::string("referee-") + preset.codec + ".mkv",
                                              "-i " + Quote(clip) + " -c:v " + kRefereeEncoders.at(preset.codec));
        const auto [darkWanted, lightWanted] = Levels(referee);

        const Path file = Transcode(clip);
        EXPECT_EQ(referee::Probe(file, "-show_streams -select_streams v").at(0).at("codec_name"), preset.codec);
        const auto [dark, light] = Levels(file);
        EXPECT_NEAR(dark, darkWanted, 4);
        EXPECT_NEAR(light, lightWanted, 4);
    }
}

}  // namespace
}  // namespace test
