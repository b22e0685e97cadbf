// The values of <kestrune/constants.h> as scoped enumerations.
#pragma once

#include <cstdint>

#include <kestrune/constants.h>

namespace dazud::codecs {

/// What an elementary stream carries.
enum class MediaType : int32_t {
    // Each value equals its C counterpart, so a `static_cast` converts either way without a table.
    // Nothing converts to these scoped types implicitly.
    Unknown = KST_MEDIA_TYPE_UNKNOWN,
    Audio = KST_MEDIA_TYPE_AUDIO,
    Video = KST_MEDIA_TYPE_VIDEO,
    Text = KST_MEDIA_TYPE_TEXT,
    Data = KST_MEDIA_TYPE_DATA,
};

/// The format of an elementary stream or of a container.
enum class StreamType : int32_t {
    // Zero, so a value-initialized `StreamType{}` is unknown rather than some real format.
    Unknown = KST_STREAM_TYPE_UNKNOWN,

    // The audio formats run from 0x1001 to 0x100F. Each group has its own leading hexadecimal
    // digit, so `value >> 12` tells the group: 1 here.
    LPCM = KST_STREAM_TYPE_LPCM,
    ALAW_PCM = KST_STREAM_TYPE_ALAW_PCM,
    MULAW_PCM = KST_STREAM_TYPE_MULAW_PCM,
    VIDEO_DVD_PCM = KST_STREAM_TYPE_VIDEO_DVD_PCM,
    AC3 = KST_STREAM_TYPE_AC3,
    DTS = KST_STREAM_TYPE_DTS,
    MPEG_Audio = KST_STREAM_TYPE_MPEG_AUDIO,
    Vorbis = KST_STREAM_TYPE_VORBIS,
    AAC = KST_STREAM_TYPE_AAC,
    AMRNB = KST_STREAM_TYPE_AMRNB,
    AMRWB = KST_STREAM_TYPE_AMRWB,
    G726_ADPCM = KST_STREAM_TYPE_G726_ADPCM,
    WMA = KST_STREAM_TYPE_WMA,
    WMA_Professional = KST_STREAM_TYPE_WMA_PROFESSIONAL,
    WMA_Lossless = KST_STREAM_TYPE_WMA_LOSSLESS,

    // Video formats, raw pictures included, run from 0x2001 to 0x200E.
    UncompressedVideo = KST_STREAM_TYPE_UNCOMPRESSED_VIDEO,
    MPEG1_Video = KST_STREAM_TYPE_MPEG1_VIDEO,
    MPEG2_Video = KST_STREAM_TYPE_MPEG2_VIDEO,
    MPEG4_Video = KST_STREAM_TYPE_MPEG4_VIDEO,
    H261 = KST_STREAM_TYPE_H261,
    H263 = KST_STREAM_TYPE_H263,
    H264 = KST_STREAM_TYPE_H264,
    WMV = KST_STREAM_TYPE_WMV,
    MJPEG = KST_STREAM_TYPE_MJPEG,
    VC1 = KST_STREAM_TYPE_VC1,
    AVS = KST_STREAM_TYPE_AVS,
    VP8 = KST_STREAM_TYPE_VP8,
    Theora = KST_STREAM_TYPE_THEORA,
    HEVC = KST_STREAM_TYPE_HEVC,

    // Containers run from 0x3001 to 0x300A: WAVE is 0x3007, and 0x3007 >> 12 is 3.
    AVI = KST_STREAM_TYPE_AVI,
    MP4 = KST_STREAM_TYPE_MP4,
    ASF = KST_STREAM_TYPE_ASF,
    MPEG_PS = KST_STREAM_TYPE_MPEG_PS,
    MPEG_TS = KST_STREAM_TYPE_MPEG_TS,
    MPEG_PES = KST_STREAM_TYPE_MPEG_PES,
    WAVE = KST_STREAM_TYPE_WAVE,
    FLV = KST_STREAM_TYPE_FLV,
    OGG = KST_STREAM_TYPE_OGG,
    WebM = KST_STREAM_TYPE_WEBM,

    // Still pictures have a group of their own, so JPEG (0x4003) and the video format MJPEG
    // (0x2009) are distinct and a switch must name both.
    BMP = KST_STREAM_TYPE_BMP,
    PNG = KST_STREAM_TYPE_PNG,
    JPEG = KST_STREAM_TYPE_JPEG,
    TIFF = KST_STREAM_TYPE_TIFF,
    GIF = KST_STREAM_TYPE_GIF,

    // The last group, from 0x5001 to 0x5003, is neither audio, video, a container nor a still
    // picture.
    Teletext = KST_STREAM_TYPE_TELETEXT,
    MPEG_PSI_PACKETS = KST_STREAM_TYPE_MPEG_PSI_PACKETS,
    MPEG_TS_PACKETS = KST_STREAM_TYPE_MPEG_TS_PACKETS,
};

/// A variant or a framing of a stream type.
enum class StreamSubType : int32_t {
    // Zero says that the subtype is not known, which differs from `None`, where there is none to
    // know. Code that asks whether a subtype is present has to test for both.
    Unknown = KST_STREAM_SUBTYPE_UNKNOWN,
    AAC_ADTS = KST_STREAM_SUBTYPE_AAC_ADTS,
    AAC_ADIF = KST_STREAM_SUBTYPE_AAC_ADIF,
    AAC_MP4 = KST_STREAM_SUBTYPE_AAC_MP4,
    AVC1 = KST_STREAM_SUBTYPE_AVC1,
    MPEG_TS_BDAV = KST_STREAM_SUBTYPE_MPEG_TS_BDAV,
    // The value is not the layer number: layers 1 to 3 are 6 to 8, so layer 3 is 8.
    MPEG_Audio_Layer1 = KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER1,
    MPEG_Audio_Layer2 = KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2,
    MPEG_Audio_Layer3 = KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3,
    G726_LSB_First = KST_STREAM_SUBTYPE_G726_LSB_FIRST,
    G726_MSB_First = KST_STREAM_SUBTYPE_G726_MSB_FIRST,
    MPEG1_System = KST_STREAM_SUBTYPE_MPEG1_SYSTEM,
    MPEG2_System = KST_STREAM_SUBTYPE_MPEG2_SYSTEM,
    AVC_Annex_B = KST_STREAM_SUBTYPE_AVC_ANNEX_B,
    AAC_Raw = KST_STREAM_SUBTYPE_AAC_RAW,
    // Set far apart from the consecutive values above. 65535 does not fit a signed 16-bit integer,
    // so storing a subtype in one would lose it.
    None = KST_STREAM_SUBTYPE_NONE,
};

/// How the bit rate of a stream varies.
enum class BitrateMode : int32_t {
    Unknown = KST_BITRATE_MODE_UNKNOWN,
    CBR = KST_BITRATE_MODE_CBR,
    VBR = KST_BITRATE_MODE_VBR,
    ABR = KST_BITRATE_MODE_ABR,
};

/// Whether pictures are interlaced, and which field comes first.
enum class ScanType : int32_t {
    // Not the same as progressive: a test for `!= Progressive` also lets unknown streams through
    // as interlaced.
    Unknown = KST_SCAN_TYPE_UNKNOWN,
    Progressive = KST_SCAN_TYPE_PROGRESSIVE,
    TopFieldFirst = KST_SCAN_TYPE_TOP_FIELD_FIRST,
    BottomFieldFirst = KST_SCAN_TYPE_BOTTOM_FIELD_FIRST,
};

/// The memory layout of an uncompressed picture.
enum class ColorFormat : int32_t {
    Unknown = KST_COLOR_FORMAT_UNKNOWN,
    // Has the same plane sizes as `YUV420` but V before U, so taking one for the other swaps the
    // two chroma planes and leaves the brightness right.
    YV12 = KST_COLOR_FORMAT_YV12,
    NV12 = KST_COLOR_FORMAT_NV12,
    YUY2 = KST_COLOR_FORMAT_YUY2,
    UYVY = KST_COLOR_FORMAT_UYVY,
    YUV411 = KST_COLOR_FORMAT_YUV411,
    YUV420 = KST_COLOR_FORMAT_YUV420,
    YUV422 = KST_COLOR_FORMAT_YUV422,
    YUV444 = KST_COLOR_FORMAT_YUV444,
    Y411 = KST_COLOR_FORMAT_Y411,
    Y41P = KST_COLOR_FORMAT_Y41P,
    BGR32 = KST_COLOR_FORMAT_BGR32,
    BGR24 = KST_COLOR_FORMAT_BGR24,
    BGR565 = KST_COLOR_FORMAT_BGR565,
    BGR555 = KST_COLOR_FORMAT_BGR555,
    BGR444 = KST_COLOR_FORMAT_BGR444,
    GRAY = KST_COLOR_FORMAT_GRAY,
    YUV420A = KST_COLOR_FORMAT_YUV420A,
    YUV422A = KST_COLOR_FORMAT_YUV422A,
    YUV444A = KST_COLOR_FORMAT_YUV444A,
    YVU9 = KST_COLOR_FORMAT_YVU9,
    BGRA32 = KST_COLOR_FORMAT_BGRA32,
};

/// How the picture in a sample is coded.
enum class PictureType : int32_t {
    // Zero here, unlike `StreamSubType::None`, which is 65535; the two names are not
    // interchangeable as numbers.
    None = KST_PICTURE_TYPE_NONE,
    I = KST_PICTURE_TYPE_I,
    P = KST_PICTURE_TYPE_P,
    B = KST_PICTURE_TYPE_B,
    D = KST_PICTURE_TYPE_D,
};

/// Bits of `MediaSample::flags`.
inline constexpr uint32_t kSampleKeyFrame = KST_SAMPLE_KEY_FRAME;
// A bit, not a number in a sequence: together with the end of the stream it gives 2 | 4 = 6, so
// test it with `&` and not with `==`.
inline constexpr uint32_t kSampleFirstPacket = KST_SAMPLE_FIRST_PACKET;
inline constexpr uint32_t kSampleEndOfStream = KST_SAMPLE_END_OF_STREAM;

/// Bits of `AudioStreamInfo::pcmFlags`.
inline constexpr int32_t kPcmUnsigned = KST_PCM_UNSIGNED;
inline constexpr int32_t kPcmFloat = KST_PCM_FLOAT;
// Combines with the others: big-endian floating point is 2 | 4 = 6. A clear bit means
// little-endian, whatever the other bits say.
inline constexpr int32_t kPcmBigEndian = KST_PCM_BIG_ENDIAN;

/// The start or end time of a sample that has none.
inline constexpr double kNoTime = KST_NO_TIME;

}  // namespace dazud::codecs
