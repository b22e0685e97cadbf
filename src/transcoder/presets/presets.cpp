/*
 * Turns a preset's name into a newly built output socket by looking the name up in constant
 * tables. Four of the tables hold plain figures, each table for one builder; the first holds small
 * functions instead, which call their builder with fixed arguments. The tables are searched one
 * after another, and the first match decides which builder runs. Before the socket is handed out,
 * the parameters found on it and on its pins are marked, which tells them from those the
 * application sets later. The tables are constants, so a lookup leaves nothing behind that could
 * affect the next one.
 */
#include "transcoder/presets/presets.h"

#include <kestrune/presets.h>

#include <algorithm>

#include "transcoder/presets/preset_builders.h"

namespace dazud::kestrune {

using namespace codecs;

namespace {

// One row of a table. `Definition` is either a function pointer, for presets whose builders take
// differing arguments, or a struct of figures, for a family that shares one builder. The lambdas
// in the first table capture nothing, which is what lets them convert to a plain function pointer
// and stand in a constexpr table; one that captured a variable would not compile there.
template <class Definition>
struct Preset {
    // A view, not a copy: the text must outlive the table, as a string literal does.
    std::string_view name;
    // Filled by position from the inner braces of a row. The compiler refuses a fractional rate
    // such as `kNtscRate` in an `int32_t` column, but two whole numbers in each other's place, say
    // width and height, compile without a word.
    Definition definition;
};

// clang-format off
constexpr Preset<RefPtr<MediaSocket> (*)()> kBuiltPresets[] = {
    {KST_PRESET_AAC, [] { return buildAacSocket(); }},
    {KST_PRESET_MP4_AAC_LOW_QUALITY, [] { return buildMp4AacSocket(96); }},
    {KST_PRESET_MP4_AAC_GOOD_QUALITY, [] { return buildMp4AacSocket(128); }},
    {KST_PRESET_MP4_AAC_HIGH_QUALITY, [] { return buildMp4AacSocket(160); }},
    {KST_PRESET_MP4_AAC_44100HZ_128KBPS, [] { return buildMp4AacSocket(128); }},
    {KST_PRESET_MP4_AAC_44100HZ_256KBPS, [] { return buildMp4AacSocket(256); }},
    {KST_PRESET_MP3_44100HZ_128KBPS, [] { return buildMp3Socket(128, 2); }},
    {KST_PRESET_MP3_44100HZ_256KBPS, [] { return buildMp3Socket(256, 2); }},
    {KST_PRESET_MP3_AM_RADIO_32KBPS, [] { return buildMp3Socket(32, 1); }},
    {KST_PRESET_MP3_FM_RADIO_32KBPS, [] { return buildMp3Socket(96, 2); }},
    {KST_PRESET_MP3_VOICE_64KBPS, [] { return buildMp3Socket(64, 1); }},
    {KST_PRESET_MP3_RADIO_112KBPS, [] { return buildMp3Socket(112, 2); }},
    {KST_PRESET_MP3_TAPE_128KBPS, [] { return buildMp3Socket(128, 2); }},
    {KST_PRESET_MP3_HI_FI_160KBPS, [] { return buildMp3Socket(160, 2); }},
    {KST_PRESET_MP3_AUDIOCD_192KBPS, [] { return buildMp3Socket(192, 2); }},
    {KST_PRESET_MP3_STUDIO_256KBPS, [] { return buildMp3Socket(256, 2); }},
    {KST_PRESET_WMA_CBR_64KBPS, [] { return buildWmaCbrSocket(64); }},
    {KST_PRESET_WMA_CBR_96KBPS, [] { return buildWmaCbrSocket(96); }},
    {KST_PRESET_WMA_CBR_128KBPS, [] { return buildWmaCbrSocket(128); }},
    {KST_PRESET_WMA_CBR_160KBPS, [] { return buildWmaCbrSocket(160); }},
    {KST_PRESET_WMA_PRO_Q75, [] { return buildWmaProSocket(75); }},
    {KST_PRESET_WMA_PRO_Q90, [] { return buildWmaProSocket(90); }},
    {KST_PRESET_WMA_PRO_Q100, [] { return buildWmaProSocket(100); }},
    {KST_PRESET_WMA_LOSSLESS_AUDIOCD, [] { return buildWmaLosslessSocket(); }},
    {KST_PRESET_OGG_VORBIS_Q4, [] { return buildOggVorbisSocket(0.4); }},
    {KST_PRESET_OGG_VORBIS_Q8, [] { return buildOggVorbisSocket(0.8); }},
    {KST_PRESET_WAV_AUDIOCD, [] { return buildWavAudioCdSocket(); }},
    {KST_PRESET_MP2_DVD, [] { return buildMp2DvdSocket(); }},
    {KST_PRESET_APPLETV_H264_480P, [] { return buildH264DeviceSocket({640, 480, 24, 1500, 48}); }},
    {KST_PRESET_APPLETV_H264_720P, [] { return buildH264DeviceSocket({1280, 720, 24, 4000, 48}); }},
    {KST_PRESET_APPLETV_MPEG4_480P, [] { return buildAppleTvMpeg4Socket({640, 480, 24, 2000, 48}); }},
    {KST_PRESET_IPAD_MP4_H264_576P, [] { return buildH264DeviceSocket({768, 576, 30, 2500, 128}); }},
    {KST_PRESET_IPAD_MP4_H264_720P, [] { return buildH264DeviceSocket({1280, 720, 30, 4000, 128}); }},
    {KST_PRESET_IPAD_MP4_MPEG4_480P, [] { return buildMpeg4DeviceSocket({640, 480, 30, 2500, 128}); }},
    {KST_PRESET_IPHONE_MP4_H264_480P, [] { return buildH264DeviceSocket({640, 480, 25, 1000, 96}); }},
    {KST_PRESET_IPHONE_MP4_MPEG4_480P, [] { return buildMpeg4DeviceSocket({640, 480, 25, 2000, 64}); }},
    {KST_PRESET_IPOD_MP4_H264_240P, [] { return buildIpodH264Socket({320, 240, 25, 300, 64}); }},
    {KST_PRESET_IPOD_MP4_MPEG4_240P, [] { return buildMpeg4DeviceSocket({320, 240, 25, 600, 64}); }},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_360P, [] { return buildAndroidSocket({480, 360, 30, 800, 128}); }},
    {KST_PRESET_ANDROID_PHONE_MP4_H264_720P, [] { return buildAndroidSocket({1280, 720, 30, 2000, 128}); }},
    {KST_PRESET_ANDROID_TABLET_MP4_H264_720P, [] { return buildAndroidSocket({1280, 720, 30, 4000, 192}); }},
    {KST_PRESET_MP4_H264_AAC, [] { return buildMp4H264AacSocket(); }},
    {KST_PRESET_FAST_MP4_H264_AAC, [] { return buildFastMp4H264AacSocket(); }},
    {KST_PRESET_DVD_PAL_4X3_MP2, [] { return buildDvdSocket(TvSystem::Pal, {4, 3}, StreamType::MPEG_Audio); }},
    {KST_PRESET_DVD_PAL_16X9_MP2, [] { return buildDvdSocket(TvSystem::Pal, {16, 9}, StreamType::MPEG_Audio); }},
    {KST_PRESET_DVD_NTSC_4X3_PCM, [] { return buildDvdSocket(TvSystem::Ntsc, {4, 3}, StreamType::LPCM); }},
    {KST_PRESET_DVD_NTSC_4X3_MP2, [] { return buildDvdSocket(TvSystem::Ntsc, {4, 3}, StreamType::MPEG_Audio); }},
    {KST_PRESET_DVD_NTSC_16X9_PCM, [] { return buildDvdSocket(TvSystem::Ntsc, {16, 9}, StreamType::LPCM); }},
    {KST_PRESET_DVD_NTSC_16X9_MP2, [] { return buildDvdSocket(TvSystem::Ntsc, {16, 9}, StreamType::MPEG_Audio); }},
    {KST_PRESET_VCD_PAL, [] { return buildVcdSocket(TvSystem::Pal); }},
    {KST_PRESET_VCD_NTSC, [] { return buildVcdSocket(TvSystem::Ntsc); }},
    {KST_PRESET_HDV_M2T_1080I_30P, [] { return buildHdv1080Socket(ScanType::TopFieldFirst, kNtscRate); }},
    {KST_PRESET_HDV_M2T_1080I_25P, [] { return buildHdv1080Socket(ScanType::TopFieldFirst, 25); }},
    {KST_PRESET_HDV_M2T_1080P_30P, [] { return buildHdv1080Socket(ScanType::Progressive, kNtscRate); }},
    {KST_PRESET_HDV_M2T_1080P_25P, [] { return buildHdv1080Socket(ScanType::Progressive, 25); }},
    {KST_PRESET_HDV_M2T_1080P_24P, [] { return buildHdv1080Socket(ScanType::Progressive, kNtscFilmRate); }},
    {KST_PRESET_HDV_M2T_720P_60P, [] { return buildHdv720pSocket(kNtscDoubleRate); }},
    {KST_PRESET_HDV_M2T_720P_50P, [] { return buildHdv720pSocket(50); }},
    {KST_PRESET_HDV_M2T_720P_30P, [] { return buildHdv720pSocket(kNtscRate); }},
    {KST_PRESET_HDV_M2T_720P_25P, [] { return buildHdv720pSocket(25); }},
    {KST_PRESET_HDV_M2T_720P_24P, [] { return buildHdv720pSocket(kNtscFilmRate); }},
};

// Video kbit/s, size, display ratio, reference frames, profile, level, entropy coding, frame rate; audio kbit/s, Hz.
constexpr Preset<H264AacPreset> kMp4Presets[] = {
    {KST_PRESET_GENERIC_MP4_H264_1080P, {5400, 1920, 1080, {16, 9}, 3, 66, 40, 0, kNtscRate, 160, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_720P, {2400, 1280, 720, {16, 9}, 3, 66, 31, 0, kNtscRate, 160, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_480P, {1200, 854, 480, {16, 9}, 3, 66, 31, 0, kNtscRate, 128, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_480P, {900, 640, 480, {4, 3}, 3, 66, 30, 0, kNtscRate, 128, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_WIDE_360P, {720, 640, 360, {16, 9}, 3, 66, 30, 0, kNtscRate, 128, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_360P, {600, 480, 360, {4, 3}, 3, 66, 30, 0, kNtscRate, 128, 44100}},
    {KST_PRESET_GENERIC_MP4_H264_240P, {300, 320, 240, {4, 3}, 3, 66, 13, 0, 15, 64, 22050}},
    {KST_PRESET_KINDLEFIREHD8_9_MP4_H264_1080P, {5400, 1920, 1080, {16, 9}, 3, 77, 40, 1, 30, 160, 48000}},
    {KST_PRESET_KINDLEFIREHD_MP4_H264_720P, {2200, 1280, 720, {16, 9}, 3, 77, 40, 1, 30, 160, 48000}},
    {KST_PRESET_KINDLEFIRE_MP4_H264_576P, {1600, 1024, 576, {16, 9}, 3, 77, 31, 1, 30, 160, 48000}},
    {KST_PRESET_WEB_MP4_H264_720P, {2200, 1280, 720, {16, 9}, 3, 77, 31, 1, 30, 160, 44100}},
    {KST_PRESET_APPLETV2G_MP4_H264_720P, {5000, 1280, 720, {16, 9}, 3, 77, 31, 1, 30, 160, 48000}},
    {KST_PRESET_APPLETV3G_MP4_H264_1080P, {5000, 1920, 1080, {16, 9}, 3, 100, 40, 1, 30, 160, 48000}},
    {KST_PRESET_IPHONE4_MP4_H264_720P, {2200, 1280, 720, {16, 9}, 3, 77, 31, 1, 30, 160, 48000}},
    {KST_PRESET_IPHONE4S_MP4_H264_1080P, {5000, 1920, 1080, {16, 9}, 3, 100, 41, 1, 30, 160, 48000}},
    {KST_PRESET_IPHONE3GS_MP4_H264_480P, {600, 640, 480, {4, 3}, 3, 66, 30, 0, 30, 160, 48000}},
    {KST_PRESET_IPODTOUCH_MP4_H264_480P, {1500, 640, 480, {4, 3}, 3, 66, 30, 0, 30, 160, 48000}},
};

// The columns are those of `kMp4Presets`, but these rows go to the transport stream builder.
// Profile and entropy coding belong together: rows with profile 66, H.264's Baseline, have 0 and
// those with 77 or 100 have 1, since Baseline does not allow CABAC. The rows with profile 66 also
// keep to 1 reference frame here, the others to 3. The display ratio is a column of its own
// because the size gives it only roughly: 400 by 224 is 1.786, while 16:9 is 1.778.
constexpr Preset<H264AacPreset> kTransportStreamPresets[] = {
    {KST_PRESET_WIFI_WIDE_H264_1920X1080_30P_11000K_AAC_128K,
     {11000, 1920, 1080, {16, 9}, 3, 100, 40, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_4500K_AAC_128K,
     {4500, 1280, 720, {16, 9}, 3, 77, 31, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_WIDE_H264_1280X720_30P_2500K_AAC_128K,
     {2500, 1280, 720, {16, 9}, 3, 77, 31, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_WIDE_H264_960X540_30P_1800K_AAC_128K,
     {1800, 960, 540, {16, 9}, 3, 77, 31, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_1200K_AAC_96K,
     {1200, 640, 360, {16, 9}, 3, 77, 31, 1, kNtscRate, 96, 48000}},
    {KST_PRESET_WIFI_WIDE_H264_640X360_30P_600K_AAC_96K,
     {600, 640, 360, {16, 9}, 1, 66, 30, 0, kNtscRate, 96, 48000}},
    {KST_PRESET_WIFI_H264_1280X960_30P_4500K_AAC_128K,
     {4500, 1280, 960, {4, 3}, 3, 77, 31, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_H264_960X720_30P_2500K_AAC_128K,
     {2500, 960, 720, {4, 3}, 3, 77, 31, 1, kNtscRate, 128, 48000}},
    {KST_PRESET_WIFI_H264_960X720_30P_1200K_AAC_96K,
     {1200, 960, 720, {4, 3}, 3, 77, 31, 1, kNtscRate, 96, 48000}},
    {KST_PRESET_WIFI_H264_640X480_30P_1200K_AAC_96K,
     {1200, 640, 480, {4, 3}, 3, 77, 31, 1, kNtscRate, 96, 48000}},
    {KST_PRESET_WIFI_H264_640X480_30P_800K_AAC_96K,
     {800, 640, 480, {4, 3}, 3, 77, 31, 1, kNtscRate, 96, 48000}},
    {KST_PRESET_WIFI_H264_640X480_30P_600K_AAC_96K,
     {600, 640, 480, {4, 3}, 1, 66, 30, 0, kNtscRate, 96, 48000}},
    {KST_PRESET_CELLULAR_WIDE_H264_400X224_30P_400K_AAC_40K,
     {400, 400, 224, {16, 9}, 1, 66, 30, 0, kNtscRate, 40, 22050}},
    {KST_PRESET_CELLULAR_H264_400X300_30P_400K_AAC_40K,
     {400, 400, 300, {4, 3}, 1, 66, 30, 0, kNtscRate, 40, 22050}},
};

// Size, frame rate, video kbit/s, audio kbit/s, Hz, key-frame distance.
constexpr Preset<WebmPreset> kWebmPresets[] = {
    {KST_PRESET_WEBM_VP8_VORBIS, {0, 0, 0, 0, 0, 48000, -1}},
    {KST_PRESET_WEBM_VP8_3G_240P_350K_VORBIS_64K, {320, 240, 24, 350, 64, 44100, 120}},
    {KST_PRESET_WEBM_VP8_WIDE_3G_240P_350K_VORBIS_64K, {426, 240, 24, 350, 64, 44100, 120}},
    {KST_PRESET_WEBM_VP8_4G_360P_700K_VORBIS_64K, {480, 360, 30, 700, 64, 44100, 150}},
    {KST_PRESET_WEBM_VP8_WIDE_4G_360P_700K_VORBIS_64K, {640, 360, 30, 700, 64, 44100, 150}},
    {KST_PRESET_WEBM_VP8_SD_480P_1200K_VORBIS_128K, {640, 480, 30, 1200, 128, 44100, 300}},
    {KST_PRESET_WEBM_VP8_WIDE_SD_480P_1200K_VORBIS_128K, {854, 480, 30, 1200, 128, 44100, 300}},
    {KST_PRESET_WEBM_VP8_SD_576P_1600K_VORBIS_128K, {720, 576, 25, 1600, 128, 44100, 250}},
    {KST_PRESET_WEBM_VP8_WIDE_SD_576P_1600K_VORBIS_128K, {1024, 576, 25, 1600, 128, 44100, 250}},
    {KST_PRESET_WEBM_VP8_WIDE_HD_720P_2500K_VORBIS_192K, {1280, 720, 30, 2500, 192, 48000, 300}},
    {KST_PRESET_WEBM_VP8_WIDE_HD_1080P_5000K_VORBIS_192K, {1920, 1080, 30, 5000, 192, 48000, 300}},
    {KST_PRESET_ANDROID_TABLET_WEBM_VP8_720P, {1280, 720, 30, 4000, 192, 48000, -1}},
};

constexpr Preset<BdavPreset> kBdavPresets[] = {
    {KST_PRESET_BDAV_H264_1920X1080_59_94I_PCM, {1920, 1080, kNtscRate, ScanType::TopFieldFirst, 25000}},
    {KST_PRESET_BDAV_H264_1920X1080_50I_PCM, {1920, 1080, 25, ScanType::TopFieldFirst, 25000}},
    {KST_PRESET_BDAV_H264_1920X1080_24P_PCM, {1920, 1080, 24, ScanType::Progressive, 25000}},
    {KST_PRESET_BDAV_H264_1920X1080_23_976P_PCM, {1920, 1080, kNtscFilmRate, ScanType::Progressive, 25000}},
    {KST_PRESET_BDAV_H264_1440X1080_59_94I_PCM, {1440, 1080, kNtscRate, ScanType::TopFieldFirst, 25000}},
    {KST_PRESET_BDAV_H264_1440X1080_50I_PCM, {1440, 1080, 25, ScanType::TopFieldFirst, 25000}},
    {KST_PRESET_BDAV_H264_1440X1080_24P_PCM, {1440, 1080, 24, ScanType::Progressive, 25000}},
    {KST_PRESET_BDAV_H264_1440X1080_23_976P_PCM, {1440, 1080, kNtscFilmRate, ScanType::Progressive, 25000}},
    {KST_PRESET_BDAV_H264_1280X720_59_94P_PCM, {1280, 720, kNtscDoubleRate, ScanType::Progressive, 15000}},
    {KST_PRESET_BDAV_H264_1280X720_50P_PCM, {1280, 720, 50, ScanType::Progressive, 15000}},
    {KST_PRESET_BDAV_H264_1280X720_24P_PCM, {1280, 720, 24, ScanType::Progressive, 15000}},
    {KST_PRESET_BDAV_H264_1280X720_23_976P_PCM, {1280, 720, kNtscFilmRate, ScanType::Progressive, 15000}},
};
// clang-format on

bool presetNameEquals(std::string_view a, std::string_view b) {
    // Folds only the letters A to Z, whatever the locale: 'Q' is 81, and 81 - 65 + 97 = 113 is
    // 'q'. Any other byte, negative `char` values included, is compared as it stands, where
    // `std::tolower` would need a cast to `unsigned char` first.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    // Views of different length are never equal, so a name that is only the beginning of a
    // preset's name does not match it. The fold is applied to both sides, so the tables may spell
    // their names in either case.
    return std::ranges::equal(a, b, {}, lower, lower);
}

// Both template arguments are deduced from the table, so one function serves tables of any row
// type and length. The result points into the table itself: it stays valid after the call, is not
// the caller's to free, and is null when no row has the name. Of two rows with the same name the
// first is found, and the second can never be reached.
template <class Definition, size_t kCount>
const Definition* find(const Preset<Definition> (&table)[kCount], std::string_view name) {
    // By reference, because the address of a member is returned: with a copy in the loop variable
    // it would dangle as soon as the function returns.
    for (const auto& preset : table) {
        if (presetNameEquals(preset.name, name)) return &preset.definition;
    }
    return nullptr;
}

// `name` must not be null, since each search makes a `std::string_view` of it, which reads up to
// the terminating zero. A name that stood in two tables would be answered from the one searched
// earlier, so a new preset needs a name that none of them has. A new table takes effect only once
// it has a line here.
RefPtr<MediaSocket> buildPresetSocket(const char* name) {
    // `find` gives the address of the function pointer in the row, hence the dereference before
    // the call. Only the matching row's function runs; the others build nothing.
    if (const auto* build = find(kBuiltPresets, name)) return (*build)();
    if (const auto* preset = find(kMp4Presets, name)) return buildMp4H264Socket(*preset);
    // This table and the one before it have the same row type, so the compiler would not notice if
    // their builders were exchanged. Only the pairing on these lines decides whether the figures
    // end up in MP4 or in a transport stream.
    if (const auto* preset = find(kTransportStreamPresets, name)) return buildTsH264Socket(*preset);
    if (const auto* preset = find(kWebmPresets, name)) return buildWebmSocket(*preset);
    if (const auto* preset = find(kBdavPresets, name)) return buildBdavSocket(*preset);
    return nullptr;
}

// What the application adds beside these entries, or puts in their place, is its own.
void markAsPresetEntries(const ParameterList* list) {
    // A socket or pin without a parameter list has nothing to mark, so callers pass on what
    // `params()` gives without asking.
    if (!list) return;
    for (const auto& parameter : *list) {
        // Null entries are stepped over, and the rest of the list is still marked.
        if (parameter) parameter->markAsPresetEntry();
    }
}

}  // namespace

RefPtr<MediaSocket> createMediaSocketFromPreset(const char* name) {
    // Must come before the search, as making a `std::string_view` from a null pointer is undefined
    // behaviour.
    if (!name) return nullptr;
    auto socket = buildPresetSocket(name);
    if (!socket) return nullptr;
    // Marking waits until the builder has finished and is done before the application gets the
    // socket. Earlier, entries still to be added would be missed; later, the application's own
    // would be marked as well.
    markAsPresetEntries(socket->params());
    // Pins have parameter lists of their own, which the socket's list does not cover, so each is
    // marked separately.
    for (const auto& pin : *socket->pins()) {
        if (pin) markAsPresetEntries(pin->params());
    }
    return socket;
}

}  // namespace dazud::kestrune
