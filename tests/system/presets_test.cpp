// Every output preset, through the C interface, from a one-second clip: ffprobe reads back the format that the
// preset describes, ffmpeg decodes it without a word, and picture and sound resemble the clip and stay together.
#include <gmock/gmock.h>
#include <kestrune/presets.h>

#include <cmath>
#include <iostream>
#include <numeric>

#include "support/av_sync.h"
#include "support/compare.h"
#include "support/corpus.h"
#include "support/job.h"
#include "support/processors.h"
#include "support/referee.h"

namespace test {
namespace {

using testing::HasSubstr;

constexpr double k23976 = 24000.0 / 1001;
constexpr double k2997 = 30000.0 / 1001;
constexpr double k5994 = 60000.0 / 1001;

// ffprobe's names of the containers.
constexpr const char* kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* kTs = "mpegts";
constexpr const char* kPs = "mpeg";
constexpr const char* kWebm = "matroska,webm";

// What the preset asks of the picture. A field left 0 is one that the preset leaves unset, so the output keeps the
// clip's value. A profile or level of 0 is not looked at.
struct Picture {
    const char* codec = nullptr;
    int width = 0;
    int height = 0;
    double rate = 0;
    int ratioWidth = 0;
    int ratioHeight = 0;
    int profile = 0;  ///< profile_idc: 66, 77 or 100.
    int level = 0;    ///< level_idc, ten times the level.
    bool interlaced = false;
};

struct Sound {
    const char* codec = nullptr;
    int sampleRate = 0;
    int channels = 0;
};

struct PresetCase {
    const char* name;
    const char* extension;
    const char* format;  ///< nullptr: the preset has no encoder here, and fails.
    Picture video{};
    Sound audio{};
};

void PrintTo(const PresetCase& preset, std::ostream* stream) {
    *stream << preset.name;
}

constexpr Sound Aac(int sampleRate, int channels = 2) {
    return {"aac", sampleRate, channels};
}
constexpr Sound Mp3(int channels) {
    return {"mp3", 44100, channels};
}
constexpr Sound Mp2(int sampleRate) {
    return {"mp2", sampleRate, 2};
}
constexpr Sound Vorbis(int sampleRate) {
    return {"vorbis", sampleRate, 2};
}

constexpr Picture H264(int width, int height, double rate, int profile = 0, int level = 0) {
    return {"h264", width, height, rate, 0, 0, profile, level};
}
constexpr Picture Mpeg4(int width, int height, double rate) {
    return {"mpeg4", width, height, rate};
}
// The record presets, with their display ratio.
constexpr Picture H264(int width, int height, int ratioWidth, int ratioHeight, double rate, int profile, int level) {
    return {"h264", width, height, rate, ratioWidth, ratioHeight, profile, level};
}
constexpr Picture Vp8(int width, int height, double rate) {
    return {"vp8", width, height, rate};
}
constexpr Picture Dvd(int height, double rate, int ratioWidth, int ratioHeight) {
    return {"mpeg2video", 720, height, rate, ratioWidth, ratioHeight};
}
constexpr Picture Bdav(int width, int height, double rate, bool interlaced) {
    return {"h264", width, height, rate, 16, 9, 100, 41, interlaced};
}
constexpr Picture Hdv(int width, int height, double rate, bool interlaced = false) {
    return {"mpeg2video", width, height, rate, 16, 9, 0, 0, interlaced};
}

constexpr Sound kDvdPcm{"pcm_dvd", 48000, 2};
constexpr Sound kBdavPcm{"pcm_bluray", 48000, 2};

// The presets' own definitions. A stream copied from the clip because its description already matches (the two
// bare H.264 presets on an H.264 clip) keeps the clip's profile, so none is asked for there.
const PresetCase kPresets[] = {
    // Sound alone.
    {KST_PRESET_AAC, "aac", "aac", {}, Aac(0)},
    {KST_PRESET_MP4_AAC_LOW_QUALITY, "m4a", kMp4, {}, Aac(44100)},
    {KST_PRESET_MP4_AAC_GOOD_QUALITY, "m4a", kMp4, {}, Aac(44100)},
    {KST_PRESET_MP4_AAC_HIGH_QUALITY, "m4a", kMp4, {}, Aac(44100)},
    {KST_PRESET_MP4_AAC_44100HZ_128KBPS, "m4a", kMp4, {}, Aac(44100)},
    {KST_PRESET_MP4_AAC_44100HZ_256KBPS, "m4a", kMp4, {}, Aac(44100)},
    {KST_PRESET_MP3_44100HZ_128KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_44100HZ_256KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_AM_RADIO_32KBPS, "mp3", "mp3", {}, Mp3(1)},
    {KST_PRESET_MP3_FM_RADIO_32KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_VOICE_64KBPS, "mp3", "mp3", {}, Mp3(1)},
    {KST_PRESET_MP3_RADIO_112KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_TAPE_128KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_HI_FI_160KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_AUDIOCD_192KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_MP3_STUDIO_256KBPS, "mp3", "mp3", {}, Mp3(2)},
    {KST_PRESET_WMA_CBR_64KBPS, "wma", "asf", {}, {"wmav2", 44100, 2}},
    {KST_PRESET_WMA_CBR_96KBPS, "wma", "asf", {}, {"wmav2", 44100, 2}},
    {KST_PRESET_WMA_CBR_128KBPS, "wma", "asf", {}, {"wmav2", 44100, 2}},
    {KST_PRESET_WMA_CBR_160KBPS, "wma", "asf", {}, {"wmav2", 44100, 2}},
    {KST_PRESET_WMA_PRO_Q75, "wma", nullptr},
    {KST_PRESET_WMA_PRO_Q90, "wma", nullptr},
    {KST_PRESET_WMA_PRO_Q100, "wma", nullptr},
    {KST_PRESET_WMA_LOSSLESS_AUDIOCD, "wma", nullptr},
    {KST_PRESET_OGG_VORBIS_Q4, "ogg", "ogg", {}, Vorbis(0)},
    {KST_PRESET_OGG_VORBIS_Q8, "ogg", "ogg", {}, Vorbis(0)},
    {KST_PRESET_WAV_AUDIOCD, "wav", "wav", {}, {"pcm_s16le", 44100, 2}},
    {KST_PRESET_MP2_DVD, "mp2", "mp3", {}, Mp2(48000)},

    // MP4 for devices.
    {KST_PRESET_APPLETV_H264_480P, "mp4", kMp4, H264(640, 480, 24), Aac(48000)},
    {KST_PRESET_APPLETV_H264_720P, "mp4", kMp4, H264(1280, 720, 24), Aac(48000)},
    {KST_PRESET_APPLETV_MPEG4_480P, "mp4", kMp4, Mpeg4(640, 480, 24), Aac(48000, 0)},
    {KST_PRESET_IPAD_MP4_H264_576P, "mp4", kMp4, H264(768, 576, 30), Aac(48000)},
    {KST_PRESET_IPAD_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 30), Aac(48000)},
    {KST_PRESET_IPAD_MP4_MPEG4_480P, "mp4", kMp4, Mpeg4(640, 480, 30), Aac(48000)},
    {KST_PRESET_IPHONE_MP4_H264_480P, "mp4", kMp4, H264(640, 480, 25), Aac(48000)},
    {KST_PRESET_IPHONE_MP4_MPEG4_480P, "mp4", kMp4, Mpeg4(640, 480, 25), Aac(48000)},
    {KST_PRESET_IPOD_MP4_H264_240P, "mp4", kMp4, H264(320, 240, 25, 66), Aac(48000)},
    {KST_PRESET_IPOD_MP4_MPEG4_240P, "mp4", kMp4, Mpeg4(320, 240, 25), Aac(48000)},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_360P, "mp4", kMp4, H264(480, 360, 30, 66), Aac(48000)},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 30, 66), Aac(48000)},
    {KST_PRESET_ANDROID_TABLET_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 30, 66), Aac(48000)},
    {KST_PRESET_MP4_H264_AAC, "mp4", kMp4, H264(0, 0, 0), Aac(0)},
    {KST_PRESET_FAST_MP4_H264_AAC, "mp4", kMp4, H264(0, 0, 0), Aac(0)},

    // MP4 from records.
    {KST_PRESET_GENERIC_MP4_H264_1080P, "mp4", kMp4, H264(1920, 1080, 16, 9, k2997, 66, 40), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 16, 9, k2997, 66, 31), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_480P, "mp4", kMp4, H264(854, 480, 16, 9, k2997, 66, 31), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_480P, "mp4", kMp4, H264(640, 480, 4, 3, k2997, 66, 30), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_360P, "mp4", kMp4, H264(640, 360, 16, 9, k2997, 66, 30), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_360P, "mp4", kMp4, H264(480, 360, 4, 3, k2997, 66, 30), Aac(44100)},
    {KST_PRESET_GENERIC_MP4_H264_240P, "mp4", kMp4, H264(320, 240, 4, 3, 15, 66, 13), Aac(22050)},
    {KST_PRESET_KINDLEFIREHD8_9_MP4_H264_1080P, "mp4", kMp4, H264(1920, 1080, 16, 9, 30, 77, 40), Aac(48000)},
    {KST_PRESET_KINDLEFIREHD_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 16, 9, 30, 77, 40), Aac(48000)},
    {KST_PRESET_KINDLEFIRE_MP4_H264_576P, "mp4", kMp4, H264(1024, 576, 16, 9, 30, 77, 31), Aac(48000)},
    {KST_PRESET_WEB_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 16, 9, 30, 77, 31), Aac(44100)},
    {KST_PRESET_APPLETV2G_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 16, 9, 30, 77, 31), Aac(48000)},
    {KST_PRESET_APPLETV3G_MP4_H264_1080P, "mp4", kMp4, H264(1920, 1080, 16, 9, 30, 100, 40), Aac(48000)},
    {KST_PRESET_IPHONE4_MP4_H264_720P, "mp4", kMp4, H264(1280, 720, 16, 9, 30, 77, 31), Aac(48000)},
    {KST_PRESET_IPHONE4S_MP4_H264_1080P, "mp4", kMp4, H264(1920, 1080, 16, 9, 30, 100, 41), Aac(48000)},
    {KST_PRESET_IPHONE3GS_MP4_H264_480P, "mp4", kMp4, H264(640, 480, 4, 3, 30, 66, 30), Aac(48000)},
    {KST_PRESET_IPODTOUCH_MP4_H264_480P, "mp4", kMp4, H264(640, 480, 4, 3, 30, 66, 30), Aac(48000)},

    // Transport streams for Wi-Fi and cellular networks: "30p" is 29.97.
    {KST_PRESET_WIFI_WIDE_H264_1920X1080_30P_11000K_AAC_128K, "ts", kTs, H264(1920, 1080, 16, 9, k2997, 100, 40),
     Aac(48000)},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_4500K_AAC_128K, "ts", kTs, H264(1280, 720, 16, 9, k2997, 77, 31),
     Aac(48000)},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_2500K_AAC_128K, "ts", kTs, H264(1280, 720, 16, 9, k2997, 77, 31),
     Aac(48000)},
    {KST_PRESET_WIFI_WIDE_H264_960X540_30P_1800K_AAC_128K, "ts", kTs, H264(960, 540, 16, 9, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_1200K_AAC_96K, "ts", kTs, H264(640, 360, 16, 9, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_600K_AAC_96K, "ts", kTs, H264(640, 360, 16, 9, k2997, 66, 30), Aac(48000)},
    {KST_PRESET_WIFI_H264_1280X960_30P_4500K_AAC_128K, "ts", kTs, H264(1280, 960, 4, 3, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_H264_960X720_30P_2500K_AAC_128K, "ts", kTs, H264(960, 720, 4, 3, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_H264_960X720_30P_1200K_AAC_96K, "ts", kTs, H264(960, 720, 4, 3, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_H264_640X480_30P_1200K_AAC_96K, "ts", kTs, H264(640, 480, 4, 3, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K, "ts", kTs, H264(640, 480, 4, 3, k2997, 77, 31), Aac(48000)},
    {KST_PRESET_WIFI_H264_640X480_30P_600K_AAC_96K, "ts", kTs, H264(640, 480, 4, 3, k2997, 66, 30), Aac(48000)},
    {KST_PRESET_CELLULAR_WIDE_H264_400X224_30P_400K_AAC_40K, "ts", kTs, H264(400, 224, 16, 9, k2997, 66, 30),
     Aac(22050)},
    {KST_PRESET_CELLULAR_H264_400X300_30P_400K_AAC_40K, "ts", kTs, H264(400, 300, 4, 3, k2997, 66, 30), Aac(22050)},

    // WebM.
    {KST_PRESET_WEBM_VP8_VORBIS, "webm", kWebm, Vp8(0, 0, 0), Vorbis(48000)},
    {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "webm", kWebm, Vp8(320, 240, 24), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_WIDE_3G_240P_350K_VORBIS_64K, "webm", kWebm, Vp8(426, 240, 24), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_4G_360P_700K_VORBIS_64K, "webm", kWebm, Vp8(480, 360, 30), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_WIDE_4G_360P_700K_VORBIS_64K, "webm", kWebm, Vp8(640, 360, 30), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, "webm", kWebm, Vp8(640, 480, 30), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_WIDE_SD_480P_1200K_VORBIS_128K, "webm", kWebm, Vp8(854, 480, 30), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_SD_576P_1600K_VORBIS_128K, "webm", kWebm, Vp8(720, 576, 25), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_WIDE_SD_576P_1600K_VORBIS_128K, "webm", kWebm, Vp8(1024, 576, 25), Vorbis(44100)},
    {KST_PRESET_WEBM_VP8_WIDE_HD_720P_2500K_VORBIS_192K, "webm", kWebm, Vp8(1280, 720, 30), Vorbis(48000)},
    {KST_PRESET_WEBM_VP8_WIDE_HD_1080P_5000K_VORBIS_192K, "webm", kWebm, Vp8(1920, 1080, 30), Vorbis(48000)},
    {KST_PRESET_ANDROID_TABLET_WEBM_VP8_720P, "webm", kWebm, Vp8(1280, 720, 30), Vorbis(48000)},

    // DVD and VCD.
    {KST_PRESET_DVD_PAL_4X3_MP2, "mpg", kPs, Dvd(576, 25, 4, 3), Mp2(48000)},
    {KST_PRESET_DVD_PAL_16X9_MP2, "mpg", kPs, Dvd(576, 25, 16, 9), Mp2(48000)},
    {KST_PRESET_DVD_NTSC_4X3_PCM, "mpg", kPs, Dvd(480, k2997, 4, 3), kDvdPcm},
    {KST_PRESET_DVD_NTSC_4X3_MP2, "mpg", kPs, Dvd(480, k2997, 4, 3), Mp2(48000)},
    {KST_PRESET_DVD_NTSC_16X9_PCM, "mpg", kPs, Dvd(480, k2997, 16, 9), kDvdPcm},
    {KST_PRESET_DVD_NTSC_16X9_MP2, "mpg", kPs, Dvd(480, k2997, 16, 9), Mp2(48000)},
    {KST_PRESET_VCD_PAL, "mpg", kPs, {"mpeg1video", 352, 288, 25, 4, 3}, Mp2(44100)},
    {KST_PRESET_VCD_NTSC, "mpg", kPs, {"mpeg1video", 352, 240, k2997, 4, 3}, Mp2(44100)},

    // BDAV: "59.94i" and "50i" count frames, two fields each.
    {KST_PRESET_BDAV_H264_1920X1080_59_94I_PCM, "m2ts", kTs, Bdav(1920, 1080, k2997, true), kBdavPcm},
    {KST_PRESET_BDAV_H264_1920X1080_50I_PCM, "m2ts", kTs, Bdav(1920, 1080, 25, true), kBdavPcm},
    {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, "m2ts", kTs, Bdav(1920, 1080, 24, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1920X1080_23_976P_PCM, "m2ts", kTs, Bdav(1920, 1080, k23976, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1440X1080_59_94I_PCM, "m2ts", kTs, Bdav(1440, 1080, k2997, true), kBdavPcm},
    {KST_PRESET_BDAV_H264_1440X1080_50I_PCM, "m2ts", kTs, Bdav(1440, 1080, 25, true), kBdavPcm},
    {KST_PRESET_BDAV_H264_1440X1080_24P_PCM, "m2ts", kTs, Bdav(1440, 1080, 24, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1440X1080_23_976P_PCM, "m2ts", kTs, Bdav(1440, 1080, k23976, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1280X720_59_94P_PCM, "m2ts", kTs, Bdav(1280, 720, k5994, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1280X720_50P_PCM, "m2ts", kTs, Bdav(1280, 720, 50, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1280X720_24P_PCM, "m2ts", kTs, Bdav(1280, 720, 24, false), kBdavPcm},
    {KST_PRESET_BDAV_H264_1280X720_23_976P_PCM, "m2ts", kTs, Bdav(1280, 720, k23976, false), kBdavPcm},

    // HDV: "30p" is 29.97, "60p" 59.94 and "24p" 23.976.
    {KST_PRESET_HDV_M2T_1080I_30P, "m2t", kTs, Hdv(1440, 1080, k2997, true), Mp2(48000)},
    {KST_PRESET_HDV_M2T_1080I_25P, "m2t", kTs, Hdv(1440, 1080, 25, true), Mp2(48000)},
    {KST_PRESET_HDV_M2T_1080P_30P, "m2t", kTs, Hdv(1440, 1080, k2997), Mp2(48000)},
    {KST_PRESET_HDV_M2T_1080P_25P, "m2t", kTs, Hdv(1440, 1080, 25), Mp2(48000)},
    {KST_PRESET_HDV_M2T_1080P_24P, "m2t", kTs, Hdv(1440, 1080, k23976), Mp2(48000)},
    {KST_PRESET_HDV_M2T_720P_60P, "m2t", kTs, Hdv(1280, 720, k5994), Mp2(48000)},
    {KST_PRESET_HDV_M2T_720P_50P, "m2t", kTs, Hdv(1280, 720, 50), Mp2(48000)},
    {KST_PRESET_HDV_M2T_720P_30P, "m2t", kTs, Hdv(1280, 720, k2997), Mp2(48000)},
    {KST_PRESET_HDV_M2T_720P_25P, "m2t", kTs, Hdv(1280, 720, 25), Mp2(48000)},
    {KST_PRESET_HDV_M2T_720P_24P, "m2t", kTs, Hdv(1280, 720, k23976), Mp2(48000)},
};

// The clip: a moving picture that turns white at kEventTime, and two quiet tones with a loud beep at the same time.
constexpr double kEventTime = 0.5;
constexpr double kEventLength = 0.2;
constexpr int kClipSampleRate = 48000;

struct Clip {
    int width;
    int height;
    int rate;
    bool interlaced;
};

constexpr Clip kProgressive{320, 240, 30, false};
constexpr Clip kInterlaced{352, 288, 25, true};

Path MakeClip(const Clip& clip) {
    const std::string event =
        "between(t," + std::to_string(kEventTime) + "," + std::to_string(kEventTime + kEventLength) + ")";
    const std::string size = std::to_string(clip.width) + "x" + std::to_string(clip.height);
    // An interlaced clip weaves pictures taken at twice its frame rate, and is coded as fields.
    const std::string picture =
        clip.interlaced
            ? "-f lavfi -i \"testsrc2=size=" + size + ":rate=" + std::to_string(2 * clip.rate) +
                  ",drawbox=c=white:t=fill:enable='" + event + "',trim=duration=1,format=yuv420p,interlace=scan=tff\" "
            : "-f lavfi -i \"testsrc2=size=" + size + ":rate=" + std::to_string(clip.rate) +
                  ",drawbox=c=white:t=fill:enable='" + event + "',trim=duration=1,format=yuv420p\" ";
    const std::string beep = "0.7*sin(2*PI*1000*t)*" + event;
    const std::string sound = "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*330*t)+" + beep + "|0.1*sin(2*PI*500*t)+" + beep +
                              "':s=" + std::to_string(kClipSampleRate) + ":d=1\" ";
    // Without B-pictures, so that no delay of reordering comes between the pictures and the sound.
    const std::string coding =
        clip.interlaced ? "-c:v libx264 -bf 0 -flags +ildct+ilme -x264opts tff=1 -g 10 " : "-c:v libx264 -bf 0 -g 10 ";
    return referee::Fixture(clip.interlaced ? "presets-interlaced.mp4" : "presets.mp4",
                            picture + sound + coding + "-c:a aac -b:a 160k");
}

double Rational(const std::string& text) {
    const size_t slash = text.find_first_of("/:");
    if (slash == std::string::npos) return std::stod(text);
    const double denominator = std::stod(text.substr(slash + 1));
    return denominator == 0 ? 0 : std::stod(text.substr(0, slash)) / denominator;
}

// The display aspect ratio, from the pixel aspect ratio that the stream signals (square when it signals none).
double DisplayAspect(const referee::Record& video) {
    const auto sampleAspect = video.find("sample_aspect_ratio");
    double pixel = sampleAspect == video.end() || sampleAspect->second == "N/A" ? 1 : Rational(sampleAspect->second);
    if (pixel <= 0) pixel = 1;
    return pixel * std::stod(video.at("width")) / std::stod(video.at("height"));
}

bool IsInterlaced(const referee::Record& video) {
    const std::string order = video.contains("field_order") ? video.at("field_order") : "";
    return order == "tt" || order == "bb" || order == "tb" || order == "bt";
}

std::string ProfileName(int profile) {
    switch (profile) {
        case 66: return "Baseline";  // or "Constrained Baseline"
        case 77: return "Main";
        case 100: return "High";
        default: return "?";
    }
}

// The first and last instants that one stream's packets cover, in seconds.
std::pair<double, double> Span(const Path& file, const char* stream) {
    double first = INFINITY;
    double last = -INFINITY;
    for (const auto& packet : referee::Probe(
             file,
             std::string("-show_packets -show_entries packet=pts_time,duration_time -select_streams ") + stream)) {
        if (!packet.contains("pts_time") || packet.at("pts_time") == "N/A") continue;
        const double start = std::stod(packet.at("pts_time"));
        const double duration = packet.contains("duration_time") && packet.at("duration_time") != "N/A"
                                    ? std::stod(packet.at("duration_time"))
                                    : 0;
        first = std::min(first, start);
        last = std::max(last, start + duration);
    }
    return {first, last};
}

// When the picture turns white (in its middle, away from any bars) and when the beep sounds.
double FlashTime(const Path& file) {
    const Bytes brightness = referee::DecodeVideo(file, "-vf crop=iw/4:ih/4,scale=1:1 -pix_fmt gray");
    std::vector<double> times;
    for (const auto& frame : referee::Probe(file, "-show_frames -show_entries frame=pts_time -select_streams v")) {
        if (frame.contains("pts_time") && frame.at("pts_time") != "N/A")
            times.push_back(std::stod(frame.at("pts_time")));
    }
    const auto flash = std::ranges::find_if(brightness, [](uint8_t value) { return value > 200; });
    const size_t index = flash - brightness.begin();
    return index < times.size() ? times[index] : NAN;
}

double BeepTime(const Path& file) {
    const auto sound = referee::DecodeAudio(file, "-ac 1");
    const auto records = referee::Probe(file, "-show_streams -select_streams a");
    const auto beep = std::ranges::find_if(sound, [](int16_t value) { return std::abs(value) > 14000; });
    const std::string start = records.at(0).at("start_time");
    return (start == "N/A" ? 0 : std::stod(start)) +
           static_cast<double>(beep - sound.begin()) / std::stoi(records.at(0).at("sample_rate"));
}

class Preset : public testing::TestWithParam<PresetCase> {
protected:
    const PresetCase& preset = GetParam();
    const Clip& clip = preset.video.interlaced ? kInterlaced : kProgressive;

    Path Transcode() const {
        return Convert(Socket::File(MakeClip(clip)),
                       Socket::Preset(preset.name, std::string("out.") + preset.extension));
    }

    // The clip as the output should show it, picture by picture at the clip's rate: resized, with bars where the
    // display aspect ratios differ.
    Bytes ExpectedPictures(const Picture& asked, int width, int height) const {
        const double from = static_cast<double>(clip.width) / clip.height;
        const double to = asked.ratioWidth > 0 ? static_cast<double>(asked.ratioWidth) / asked.ratioHeight : from;
        int barsX = 0;
        int barsY = 0;
        if (to > from + 1e-6) barsX = (width - static_cast<int>(width * from / to + 1e-6)) / 2;
        if (from > to + 1e-6) barsY = (height - static_cast<int>(height * to / from + 1e-6)) / 2;
        std::ostringstream filter;
        filter << "-vf scale=" << width - 2 * barsX << ':' << height - 2 * barsY << (clip.interlaced ? ":interl=1" : "")
               << ",pad=" << width << ':' << height << ':' << barsX << ':' << barsY << " -pix_fmt gray";
        return referee::DecodeVideo(MakeClip(clip), filter.str());
    }
};

// The mean, over the output's pictures, of the PSNR against whichever of the clip's pictures nearest in time is
// closest: a frame-rate converter may take the one before or after.
double MeanPsnr(ByteSpan seen, double rate, ByteSpan clip, int clipRate, size_t frameSize) {
    const auto frames = static_cast<ptrdiff_t>(seen.size() / frameSize);
    const auto clipFrames = static_cast<ptrdiff_t>(clip.size() / frameSize);
    if (frames == 0 || clipFrames == 0) return 0;
    double sum = 0;
    for (ptrdiff_t i = 0; i < frames; ++i) {
        const auto nearest = static_cast<ptrdiff_t>(std::lround(i * clipRate / rate));
        double best = 0;
        for (ptrdiff_t j = std::max<ptrdiff_t>(nearest - 1, 0); j <= std::min(nearest + 1, clipFrames - 1); ++j) {
            best = std::max(best, Psnr(seen.subspan(i * frameSize, frameSize), clip.subspan(j * frameSize, frameSize)));
        }
        sum += best;
    }
    return sum / static_cast<double>(frames);
}

std::string CaseName(const testing::TestParamInfo<PresetCase>& info) {
    std::string name = info.param.name;
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(All, Preset, testing::ValuesIn(kPresets), CaseName);

TEST_P(Preset, WritesWhatItDescribesAndLooksAndSoundsLikeTheClip) {
    if (!preset.format) {
        // WMA Professional and Lossless have no encoder on this platform.
        const Error error = ErrorOf(Socket::File(MakeClip(clip)), Socket::Preset(preset.name, "out.wma"));
        EXPECT_EQ(error, Error::Codec(KST_CODEC_ERROR_UNSUPPORTED));
        EXPECT_THAT(error.hint, HasSubstr("The Windows Media plug-in encodes no Windows Media Audio"));
        return;
    }

    const Path file = Transcode();
    EXPECT_EQ(referee::Complaints(file), "");
    EXPECT_EQ(referee::Probe(file, "-show_format").at(0).at("format_name"), preset.format);
    const auto video = referee::Probe(file, "-show_streams -select_streams v");
    const auto audio = referee::Probe(file, "-show_streams -select_streams a");
    ASSERT_EQ(video.size(), preset.video.codec ? 1u : 0u);
    ASSERT_EQ(audio.size(), 1u);

    const Sound& sound = preset.audio;
    const int sampleRate = sound.sampleRate ? sound.sampleRate : kClipSampleRate;
    EXPECT_EQ(audio[0].at("codec_name"), sound.codec);
    EXPECT_EQ(std::stoi(audio[0].at("sample_rate")), sampleRate);
    EXPECT_EQ(std::stoi(audio[0].at("channels")), sound.channels ? sound.channels : 2);

    // The sound, against the clip's: both mono, the output allowed to lag a little. The lag is found at 8 kHz, where
    // the beep's edges fix it, and then to the sample at 48 kHz: at 8 kHz a lag between two samples alone would cost
    // the beep its SNR, 8 dB at half a sample.
    const auto heard = referee::DecodeAudio(file, "-ac 1 -ar 48000");
    const auto source = referee::DecodeAudio(MakeClip(clip), "-ac 1 -ar 48000");
    EXPECT_NEAR(static_cast<double>(heard.size()) / source.size(), 1.0, 0.25);
    constexpr int kSteps = 48000 / 8000;
    const ptrdiff_t coarse = BestLag(referee::DecodeAudio(file, "-ac 1 -ar 8000"),
                                     referee::DecodeAudio(MakeClip(clip), "-ac 1 -ar 8000"), 1, 1600);
    double snr = 0;
    for (ptrdiff_t lag = (coarse - 1) * kSteps; lag <= (coarse + 1) * kSteps; ++lag) {
        snr = std::max(snr, Snr(heard, source, lag));
    }
    RecordProperty("snr", std::to_string(snr));
    EXPECT_GT(snr, 20) << "sound unlike the clip's";  // 24.5 dB and more today (the VCD presets' MP2)
    if (!preset.video.codec) return;

    const Picture& asked = preset.video;
    const int width = asked.width ? asked.width : clip.width;
    const int height = asked.height ? asked.height : clip.height;
    const double rate = asked.rate ? asked.rate : clip.rate;
    const double aspect = asked.ratioWidth ? static_cast<double>(asked.ratioWidth) / asked.ratioHeight
                                           : static_cast<double>(clip.width) / clip.height;
    EXPECT_EQ(video[0].at("codec_name"), asked.codec);
    EXPECT_EQ(std::stoi(video[0].at("width")), width);
    EXPECT_EQ(std::stoi(video[0].at("height")), height);
    EXPECT_NEAR(Rational(video[0].at("r_frame_rate")), rate, 1e-3);
    // MPEG-1 signals the nearest of its pel aspect ratios.
    EXPECT_NEAR(DisplayAspect(video[0]), aspect, aspect * 0.01);
    EXPECT_EQ(IsInterlaced(video[0]), asked.interlaced) << video[0].at("field_order");
    if (asked.profile) {
        EXPECT_THAT(video[0].at("profile"), testing::EndsWith(ProfileName(asked.profile)));
    }
    if (asked.level) {
        EXPECT_EQ(std::stoi(video[0].at("level")), asked.level);
    }

    // The picture, against the clip resized to the output's size. A coder may leave a repeated picture uncoded, so the
    // output is decoded at its own rate.
    const size_t frameSize = static_cast<size_t>(width) * height;
    const Bytes seen = referee::DecodeVideo(file, "-vf fps=" + std::to_string(rate) + " -pix_fmt gray");
    EXPECT_NEAR(static_cast<double>(seen.size() / frameSize), rate, 2);
    const double psnr = MeanPsnr(seen, rate, ExpectedPictures(asked, width, height), clip.rate, frameSize);
    RecordProperty("psnr", std::to_string(psnr));
    EXPECT_GT(psnr, 25) << "picture unlike the clip";

    // Together: the streams begin and end at about the same time, and the beep sounds with the flash, within what
    // ITU-R BT.1359 finds undetectable (sound at most 45 ms early or 125 ms late), give or take the picture that
    // shows the flash first.
    const auto [videoStart, videoEnd] = Span(file, "v");
    const auto [audioStart, audioEnd] = Span(file, "a");
    EXPECT_NEAR(videoStart, audioStart, 0.1);
    EXPECT_NEAR(videoEnd, audioEnd, 0.1);
    const double soundLate = BeepTime(file) - FlashTime(file);
    RecordProperty("sound_late", std::to_string(soundLate));
    EXPECT_GE(soundLate, -0.045 - 1 / rate);
    EXPECT_LE(soundLate, 0.125);
}

// Decoded from a start position, a preset's output begins with the picture that the source shows there and the sound
// that plays with it, whatever the container: the position counts from the input's first time stamp, and a
// transport or program stream's clock does not start at 0. Each picture's brightness tells which one of the source's
// it is, among those of a second around it, and a beep every 2 s, from 1 s on, where the sound is.
struct StartCase {
    const char* source;
    const char* codecs;
};

constexpr double kStartClipRate = 25;
constexpr double kBrightnessStep = 8;
constexpr int kBrightnessCodes = 24;

const StartCase kStartCases[] = {
    {"start-h264-aac.ts", "-c:v libx264 -bf 0 -g 50 -sc_threshold 0 -c:a aac"},
    {"start-mpeg2-mp2.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob"},
    {"start-h264-aac.mp4", "-c:v libx264 -bf 2 -g 50 -sc_threshold 0 -c:a aac"},
    {"start-mpeg4-mp3.avi", "-c:v mpeg4 -bf 0 -g 50 -c:a libmp3lame"},
};

Path MakeStartClip(const StartCase& row) {
    const std::string picture = "-f lavfi -i \"color=c=black:s=320x240:r=25:d=10,format=yuv420p,geq=lum='16+" +
                                std::to_string(static_cast<int>(kBrightnessStep)) + "*mod(N\\," +
                                std::to_string(kBrightnessCodes) + ")':cb=128:cr=128\" ";
    const std::string sound = "-f lavfi -i \"aevalsrc='0.7*sin(2*PI*1000*t)*lt(mod(t+1\\,2)\\,0.1)':s=48000:d=10\" ";
    return referee::Fixture(row.source, picture + sound + row.codecs);
}

// The pictures' times and brightness, in the order shown.
std::vector<std::pair<double, int>> ShownBrightness(const Path& file) {
    const Bytes brightness = referee::DecodeVideo(file, "-vf scale=1:1 -pix_fmt gray");
    std::vector<std::pair<double, int>> pictures;
    const auto frames = referee::Probe(file, "-show_frames -show_entries frame=pts_time -select_streams v");
    for (size_t i = 0; i < frames.size() && i < brightness.size(); ++i) {
        const std::string& time = frames[i].at("pts_time");
        pictures.emplace_back(time == "N/A" ? -1 : std::stod(time), brightness[i]);
    }
    return pictures;
}

TEST(PresetStarts, BeginWithThePictureAtThePositionAndTheSoundWithIt) {
    for (const StartCase& row : kStartCases) {
        const Path source = MakeStartClip(row);
        const auto shownInSource = ShownBrightness(source);
        ASSERT_EQ(shownInSource.size(), 250U);
        for (const double start : {3.3, 5.98}) {
            SCOPED_TRACE(std::string(row.source) + " from " + std::to_string(start));
            const Path file =
                Convert(Socket::File(source).StartAt(start), Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "out.mp4"));
            EXPECT_EQ(referee::Complaints(file), "");
            const auto pictures = ShownBrightness(file);
            ASSERT_GE(pictures.size(), 25U);
            // Which of the source's pictures near the position it is, by its brightness: the brightness repeats every
            // 0.96 s, so a start at the key frame before the position shows as another picture.
            const auto near = static_cast<int>(std::lround(start * kStartClipRate));
            int off = 0;
            for (int i = -kBrightnessCodes / 2; i < kBrightnessCodes / 2; ++i) {
                const auto distance = [&](int of) {
                    return std::abs(shownInSource.at(near + of).second - pictures.front().second);
                };
                if (distance(i) < distance(off)) off = i;
            }
            EXPECT_LE(std::abs(off), 1) << "begins with picture " << near + off << ", not " << near;
            const double firstShown = (near + off) / kStartClipRate;
            const double nextBeep = 1 + 2 * std::ceil((firstShown - 1) / 2);
            const double soundLate = (BeepTime(file) - pictures.front().first) - (nextBeep - firstShown);
            EXPECT_GE(soundLate, -0.045 - 1 / kStartClipRate);
            EXPECT_LE(soundLate, 0.125);
            // Sound and picture begin together.
            EXPECT_NEAR(Span(file, "a").first, Span(file, "v").first, 0.1);
        }
    }
}

// A transport stream cut at a key picture of an open group, as a recording that begins mid-broadcast: its
// sound begins 0.4 s before its key picture is shown, and its leading pictures, shown before the key picture, refer to
// pictures that the stream lacks. From a position before the key picture the pictures begin with it, and every one
// from there on is kept.
TEST(PresetStarts, BeginWithTheFirstKeyPictureFromAPositionBeforeIt) {
    const Path whole = referee::Fixture("open-groups.ts",
                                        "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -f lavfi -i "
                                        "sine=frequency=440:sample_rate=48000:duration=3 -pix_fmt yuv420p -c:v libx264 "
                                        "-bf 3 -g 25 -x264-params open-gop=1:scenecut=0 -c:a aac");
    std::vector<uint64_t> keys;
    for (const auto& packet : referee::Probe(whole, "-show_packets -show_entries packet=pos,flags -select_streams v")) {
        if (packet.at("flags").starts_with("K")) keys.push_back(std::stoull(packet.at("pos")));
    }
    ASSERT_GE(keys.size(), 2U);
    const Bytes bytes = ReadFile(whole);
    const uint64_t cut = keys[1] / 188 * 188;
    const Path source = TempFile("open-groups-cut.ts", ByteSpan(bytes).subspan(cut));
    // The pictures shown from the second key picture on: 2 s of the 3.
    const auto shown = Span(source, "v");
    for (const double start : {0.1, 0.3}) {
        SCOPED_TRACE(start);
        const Path file =
            Convert(Socket::File(source).StartAt(start), Socket::Preset(KST_PRESET_IPOD_MP4_H264_240P, "out.mp4"));
        EXPECT_EQ(referee::Complaints(file), "");
        const auto pictures = ShownBrightness(file);
        EXPECT_GE(pictures.size(), 49U) << "of the source's " << (shown.second - shown.first) * 25;
        // The sound begins at the position, where there is sound.
        EXPECT_LE(Span(file, "a").first, Span(file, "v").first);
    }
}

// A DVD from a position of a VOB that holds one picture, before it is shown to the end of the sound, and from past it:
// a program stream of the sound, with that picture or none.
TEST(PresetStarts, MakeAProgramStreamOfOnePictureOrNone) {
    const Path source =
        referee::Fixture("one-picture.vob", referee::VideoSource(720, 576, 1) + referee::AudioSource(48000, 2, 2) +
                                                "-c:v mpeg2video -c:a mp2 -f vob");
    for (const double start : {0.0, 0.01, 1.0}) {
        SCOPED_TRACE(start);
        const Socket output = Socket::Preset(KST_PRESET_DVD_PAL_4X3_MP2, "one-picture.mpg");
        const Path file = Convert(Socket::File(source).StartAt(start), output);
        EXPECT_EQ(referee::Complaints(file), "");
        EXPECT_EQ(referee::Probe(file, "-show_format").at(0).at("format_name"), kPs);
        const double sound = static_cast<double>(referee::DecodeAudio(file).size()) / (2 * 48000);
        EXPECT_NEAR(sound, 2 - start, 0.1);
        EXPECT_LE(referee::Probe(file, "-show_packets -select_streams v").size(), 1U);
    }
}

// A preset of each family, on a transport stream, a program stream and a VOB of one picture, stopped by the continue
// callback at 1.0 s, from the start and from 0.01 s, is held to ffmpeg's `-t 1.0` and `-ss 0.01 -t 1.0` at the preset's
// rate: within a picture, and within a frame of the preset's sound and one of the source's, once what the encoder adds
// to a whole job (MP3's delay and padding) is taken off; sound may run on to the end of the source's piece that holds
// the stop. A stopped job ends every stream at the stop, with what its encoders hold.
struct StopSource {
    const char* name;
    std::string recipe;
    /// The longest piece of sound that it carries, which a decoded stop may run past: it comes at a piece's start.
    double piece = 0;
};

struct StopPreset {
    const char* preset;
    const char* extension;
};

TEST(PresetStops, EndEveryStreamAtTheStopAsFfmpegDoes) {
    constexpr double kStop = 1.0;
    constexpr double kStart = 0.01;
    const StopSource sources[] = {
        {"stop-h264-aac.ts",
         referee::VideoSource(320, 240, 90, "30") + referee::AudioSource(48000, 2, 3) +
             "-c:v libx264 -bf 3 -g 30 -c:a aac",
         8 * 1024 / 48000.0},  // ffmpeg's PES packets of AAC hold eight frames.
        {"stop-mpeg2-mp2.vob", referee::VideoSource(720, 576, 75) + referee::AudioSource(48000, 2, 3) +
                                   "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob"},
        {"one-picture.vob",
         referee::VideoSource(720, 576, 1) + referee::AudioSource(48000, 2, 2) + "-c:v mpeg2video -c:a mp2 -f vob"},
    };
    const StopPreset presets[] = {
        {KST_PRESET_IPOD_MP4_H264_240P, "mp4"},  {KST_PRESET_IPOD_MP4_MPEG4_240P, "mp4"},
        {KST_PRESET_DVD_PAL_4X3_MP2, "mpg"},     {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "webm"},
        {KST_PRESET_MP3_44100HZ_128KBPS, "mp3"},
    };
    // Seconds of sound, decoded by ffmpeg from `seek` for `length`, mixed to one channel at `rate`.
    const auto decodedSound = [](const Path& file, const std::string& seek, int rate, const std::string& length = "") {
        const Bytes samples = referee::Ffmpeg(seek + "-i " + Quote(file) + " " + length + "-map 0:a:0 -ac 1 -ar " +
                                              std::to_string(rate) + " -f s16le -");
        return static_cast<double>(samples.size()) / (2.0 * rate);
    };
    for (const StopSource& clip : sources) {
        const Path source = referee::Fixture(clip.name, clip.recipe);
        for (const StopPreset& row : presets) {
            const Path whole =
                Convert(Socket::File(source), Socket::Preset(row.preset, std::string("whole.") + row.extension));
            const auto sound = referee::Probe(whole, "-select_streams a -show_streams");
            ASSERT_EQ(sound.size(), 1U);
            const int rate = std::stoi(sound.at(0).at("sample_rate"));
            const double frame = (sound.at(0).at("codec_name") == "aac" ? 1024.0 : 1152.0) / rate;
            const double added = decodedSound(whole, "", rate) - decodedSound(source, "", rate);
            for (const double start : {0.0, kStart}) {
                SCOPED_TRACE(std::string(clip.name) + " through " + row.preset + " from " + std::to_string(start));
                const Socket output = Socket::Preset(row.preset, std::string("stopped.") + row.extension);
                Job job(start > 0 ? Socket::File(source).StartAt(start) : Socket::File(source), output);
                Transcoder_setContinueCallback(
                    job.Get(), [](double time, void*) -> KstBool { return time < kStop; }, nullptr);
                ASSERT_TRUE(job.Run());
                const Path file = output.FilePath();
                EXPECT_EQ(referee::Complaints(file), "");
                const std::string seek = start > 0 ? "-ss 0.01 " : "";

                const auto video = referee::Probe(file, "-select_streams v -show_streams -count_frames");
                if (!video.empty()) {
                    const Bytes pictures =
                        referee::Ffmpeg(seek + "-i " + Quote(source) + " -t 1.0 -map 0:v:0 -r " +
                                        video.at(0).at("r_frame_rate") + " -s 16x16 -pix_fmt gray -f rawvideo -");
                    EXPECT_NEAR(std::stol(video.at(0).at("nb_read_frames")), static_cast<long>(pictures.size() / 256),
                                1);
                }
                const double ours = decodedSound(file, "", rate) - added;
                const double theirs = decodedSound(source, seek, rate, "-t 1.0 ");
                EXPECT_GE(ours, theirs - frame - 1152.0 / 48000);
                EXPECT_LE(ours, theirs + frame + 1152.0 / 48000 + clip.piece);
            }
        }
    }
}

// Every family's preset on each of the corpus's short files, of one to five pictures, whole and from 0.01 s, on one
// processor and on four:
// the same packets, but from the H.264 and MPEG-2 video encoders, whose slices and bands follow the number of
// processors (docs/formats.md); either way the same outcome, and a file that ffprobe reads without an error.
TEST(PresetsOnShortFiles, GiveTheSamePacketsOnAnyNumberOfProcessors) {
    SKIP_WITHOUT_CORPUS();
    const struct {
        const char* preset;
        const char* extension;
        bool followsProcessors;
    } presets[] = {
        {KST_PRESET_IPOD_MP4_H264_240P, "mp4", true},   {KST_PRESET_IPOD_MP4_MPEG4_240P, "mp4", false},
        {KST_PRESET_DVD_PAL_4X3_MP2, "mpg", true},      {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, "webm", false},
        {KST_PRESET_MP3_44100HZ_128KBPS, "mp3", false},
    };
    const auto packets = [](const Path& file) {
        std::vector<std::string> found;
        for (const auto& packet : referee::Probe(
                 file, "-show_packets -show_data_hash md5 -show_entries packet=stream_index,pts,data_hash")) {
            found.push_back(packet.at("stream_index") + " " + packet.at("pts") + " " + packet.at("data_hash"));
        }
        return found;
    };
    int files = 0;
    for (const corpus::Entry& entry : corpus::Entries()) {
        if (entry.frames < 1 || entry.frames > 5 || entry.dimensions.empty()) continue;
        ++files;
        for (const auto& row : presets) {
            for (const double start : {0.0, 0.01}) {
                SCOPED_TRACE(entry.name + " through " + row.preset + " from " + std::to_string(start));
                std::vector<std::vector<std::string>> seen;
                std::vector<Error> errors;
                for (const int processors : {1, 4}) {
                    const SimulatedProcessors count(processors);
                    const Socket output = Socket::Preset(row.preset, std::string("short.") + row.extension);
                    const Socket input = start > 0 ? Socket::File(entry.path).StartAt(start) : Socket::File(entry.path);
                    errors.push_back(ErrorOf(input, output));
                    if (errors.back().facility != KST_FACILITY_NONE) continue;
                    EXPECT_NO_THROW(seen.push_back(packets(output.FilePath())));
                }
                EXPECT_EQ(errors.front(), errors.back());
                if (!row.followsProcessors && seen.size() == 2) {
                    EXPECT_EQ(seen.front(), seen.back());
                }
            }
        }
    }
    std::cout << files << " short files\n";
}

// ---- Frame rates ----

// A conversion of rates, through a preset or a pin of the output's rate.
struct RateCase {
    const char* source;  ///< ffmpeg's rate.
    double sourceRate;
    double rate;
    const char* preset = nullptr;  ///< Else H.264 in MP4 at the clip's size.
    const char* extension = "mp4";
    int width = 176;  ///< Of the clip, of the shape of the preset's pictures.
};
const RateCase kRateCases[] = {
    {"30", 30, k2997, KST_PRESET_GENERIC_MP4_H264_480P},
    {"25", 25, k2997, KST_PRESET_WIFI_H264_640X480_30P_600K_AAC_96K, "ts"},
    {"24", 24, k23976, KST_PRESET_BDAV_H264_1280X720_23_976P_PCM, "m2ts", 256},
    {"25", 25, 30},
    {"30", 30, 25},
    {"20", 20, 25},
    {"24", 24, 30},
    {"24000/1001", k23976, k2997},
    {"50", 50, 25},
};

constexpr int kNumberHeight = 144;
constexpr int kNumberBits = 8;

// Each picture shows its number in eight blocks across, a white one for each bit that is set, lowest first.
std::string NumberSource(const char* rate, int width, double seconds) {
    return "-f lavfi -i 'color=black:s=" + std::to_string(width) + "x" + std::to_string(kNumberHeight) + ":r=" + rate +
           ":d=" + std::to_string(seconds) + ",format=gray,geq=lum=255*mod(floor(N/pow(2\\,floor(X/" +
           std::to_string(width / kNumberBits) + ")))\\,2)' -pix_fmt yuv420p ";
}

std::vector<int> ReadNumbers(const Bytes& pictures, int width) {
    const size_t kSize = size_t(width) * kNumberHeight;
    std::vector<int> numbers;
    for (size_t at = 0; at + kSize <= pictures.size(); at += kSize) {
        int number = 0;
        for (int bit = 0; bit < kNumberBits; ++bit) {
            const int x = bit * (width / kNumberBits) + width / kNumberBits / 2;
            int sum = 0;
            for (int y = kNumberHeight / 3; y < 2 * kNumberHeight / 3; ++y) sum += pictures[at + y * width + x];
            if (sum > 128 * (kNumberHeight / 3)) number |= 1 << bit;
        }
        numbers.push_back(number);
    }
    return numbers;
}

Socket RateOutput(const RateCase& row, const std::string& name, bool sound) {
    if (row.preset) return Socket::Preset(row.preset, name + "." + row.extension);
    const Socket output = Socket::NewFile(name + "." + row.extension)
                              .Add(Video(KST_STREAM_TYPE_H264).Size(row.width, kNumberHeight).FrameRate(row.rate));
    return sound ? output.Add(Audio(KST_STREAM_TYPE_AAC)) : output;
}

void PrintTo(const RateCase& row, std::ostream* out) {
    *out << row.source << " to " << row.rate;
}

class FrameRates : public testing::TestWithParam<RateCase> {};

// Each output picture shows the source picture that is shown at the middle of its own time, as ffmpeg's fps filter
// rounds: none is shown more than half an output picture early, none that a slower output has room for is lost, and
// every flash lies within half an output picture of its beep.
TEST_P(FrameRates, EachPictureIsTheSourcesAtItsTime) {
    const RateCase& row = GetParam();
    constexpr double kSeconds = 5;
    const Path numbers =
        referee::Fixture("numbers-" + std::to_string(row.sourceRate) + "-" + std::to_string(row.width) + ".mp4",
                         NumberSource(row.source, row.width, kSeconds) + "-c:v libx264 -preset veryfast -crf 10");
    const Path file = Convert(Socket::File(numbers), RateOutput(row, "numbers", false));
    const auto frames = referee::Probe(file, "-select_streams v:0 -show_frames -show_entries frame=pts_time");
    const std::string scale = std::to_string(row.width) + ":" + std::to_string(kNumberHeight);
    const std::vector<int> shown =
        ReadNumbers(referee::DecodeVideo(file, "-fps_mode passthrough -pix_fmt gray -vf scale=" + scale), row.width);
    ASSERT_EQ(shown.size(), frames.size());
    EXPECT_NEAR(static_cast<double>(shown.size()), kSeconds * row.rate, 1.0);
    // The source's pictures and the output's, as ffmpeg shows them, on one time line from the first picture.
    const double first = frames.empty() ? 0 : std::stod(frames.front().at("pts_time"));
    constexpr double kRounding = 0.0015;
    int wrong = 0;
    std::string described;
    for (size_t k = 0; k < shown.size(); ++k) {
        const double middle = std::stod(frames[k].at("pts_time")) - first + 0.5 / row.rate;
        const int expected = static_cast<int>(std::floor((middle + kRounding) * row.sourceRate));
        const bool tie = std::abs(static_cast<double>(expected) / row.sourceRate - middle) <= kRounding;
        if (shown[k] == expected || (tie && shown[k] == expected - 1)) continue;
        if (++wrong <= 5)
            described += " picture " + std::to_string(k) + " shows " + std::to_string(shown[k]) + " for " +
                         std::to_string(expected) + ";";
    }
    EXPECT_EQ(wrong, 0) << described;

    const std::string rate = row.source;
    const Path clip =
        referee::Fixture("rate-flash-" + std::to_string(row.sourceRate) + "-" + std::to_string(row.width) + ".mp4",
                         sync::FlashAndBeepSource({.seconds = 8, .rate = rate, .width = row.width}) +
                             "-c:v libx264 -preset veryfast -c:a aac");
    const sync::Presentation presentation = sync::Present(Convert(Socket::File(clip), RateOutput(row, "flash", true)));
    EXPECT_EQ(presentation.offsets.size(), 3u) << presentation.Describe();
    EXPECT_GE(presentation.Earliest(), -0.5 / row.rate - kRounding) << presentation.Describe();
    EXPECT_LE(presentation.Latest(), 0.5 / row.rate + kRounding) << presentation.Describe();
}

INSTANTIATE_TEST_SUITE_P(Ratios, FrameRates, testing::ValuesIn(kRateCases), [](const auto& row) {
    std::string name = std::string(row.param.source) + "_to_" + std::to_string(std::lround(row.param.rate * 1000));
    std::ranges::replace_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// Grain that no motion predicts, as ffmpeg's noise filter makes it, favours intra coding while the quantiser is still
// fine: a rate control that learns slowly from the first pictures overshoots a short clip by a third.
struct ShortClipRate {
    const char* preset;
    double kbps;
    const char* extension;
};
constexpr ShortClipRate kShortClipRates[] = {
    {KST_PRESET_APPLETV_H264_720P, 4000, "mp4"},
    {KST_PRESET_IPHONE_MP4_H264_480P, 1000, "mp4"},
    {KST_PRESET_IPAD_MP4_MPEG4_480P, 2500, "mp4"},
    {KST_PRESET_APPLETV_MPEG4_480P, 2000, "mp4"},
};

TEST(PresetRates, AFiveSecondClipOfGrainKeepsWithinATenthOfThePresetsRate) {
    const Path clip = referee::Fixture("grain_720p.mp4",
                                       "-f lavfi -i \"testsrc2=1280x720:r=30000/1001,noise=alls=12:allf=t\" -t 5 "
                                       "-c:v libx264 -crf 20 -preset veryfast -pix_fmt yuv420p");
    for (const ShortClipRate& row : kShortClipRates) {
        const Path file = Convert(Socket::File(clip), Socket::Preset(row.preset, std::string("out.") + row.extension));
        const auto packets = referee::Probe(file, "-show_packets -select_streams v");
        const referee::Record stream = referee::Probe(file, "-show_streams -select_streams v").at(0);
        const auto bytes = std::accumulate(packets.begin(), packets.end(), 0.0, [](double sum, const auto& packet) {
            return sum + std::stod(packet.at("size"));
        });
        const std::string rate = stream.at("avg_frame_rate");
        const double frameRate = std::stod(rate.substr(0, rate.find('/'))) / std::stod(rate.substr(rate.find('/') + 1));
        const double kbps = 8 * bytes / (static_cast<double>(packets.size()) / frameRate) / 1000;
        RecordProperty(row.preset, std::to_string(kbps));
        EXPECT_NEAR(kbps, row.kbps, 0.1 * row.kbps) << row.preset;
    }
}

}  // namespace
}  // namespace test
