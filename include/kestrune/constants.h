/* The named values that describe streams, samples and parameters. */
#pragma once

/** What an elementary stream carries. */
enum KstMediaType {
    KST_MEDIA_TYPE_UNKNOWN = 0,
    KST_MEDIA_TYPE_AUDIO = 1,
    KST_MEDIA_TYPE_VIDEO = 2,
    KST_MEDIA_TYPE_TEXT = 3, /**< Teletext. */
    KST_MEDIA_TYPE_DATA = 4,
};

/** The format of an elementary stream or of a container. */
enum KstStreamType {
    KST_STREAM_TYPE_UNKNOWN = 0,

    KST_STREAM_TYPE_LPCM = 0x1001,
    KST_STREAM_TYPE_ALAW_PCM = 0x1002,
    KST_STREAM_TYPE_MULAW_PCM = 0x1003,
    KST_STREAM_TYPE_VIDEO_DVD_PCM = 0x1004,
    KST_STREAM_TYPE_AC3 = 0x1005,
    KST_STREAM_TYPE_DTS = 0x1006,
    KST_STREAM_TYPE_MPEG_AUDIO = 0x1007,
    KST_STREAM_TYPE_VORBIS = 0x1008,
    KST_STREAM_TYPE_AAC = 0x1009,
    KST_STREAM_TYPE_AMRNB = 0x100A,
    KST_STREAM_TYPE_AMRWB = 0x100B,
    KST_STREAM_TYPE_G726_ADPCM = 0x100C,
    KST_STREAM_TYPE_WMA = 0x100D,
    KST_STREAM_TYPE_WMA_PROFESSIONAL = 0x100E,
    KST_STREAM_TYPE_WMA_LOSSLESS = 0x100F,

    KST_STREAM_TYPE_UNCOMPRESSED_VIDEO = 0x2001,
    KST_STREAM_TYPE_MPEG1_VIDEO = 0x2002,
    KST_STREAM_TYPE_MPEG2_VIDEO = 0x2003,
    KST_STREAM_TYPE_MPEG4_VIDEO = 0x2004,
    KST_STREAM_TYPE_H261 = 0x2005,
    KST_STREAM_TYPE_H263 = 0x2006,
    KST_STREAM_TYPE_H264 = 0x2007,
    KST_STREAM_TYPE_WMV = 0x2008,
    KST_STREAM_TYPE_MJPEG = 0x2009,
    KST_STREAM_TYPE_VC1 = 0x200A,
    KST_STREAM_TYPE_AVS = 0x200B,
    KST_STREAM_TYPE_VP8 = 0x200C,
    KST_STREAM_TYPE_THEORA = 0x200D,
    KST_STREAM_TYPE_HEVC = 0x200E,

    KST_STREAM_TYPE_AVI = 0x3001,
    KST_STREAM_TYPE_MP4 = 0x3002,
    KST_STREAM_TYPE_ASF = 0x3003,
    KST_STREAM_TYPE_MPEG_PS = 0x3004,
    KST_STREAM_TYPE_MPEG_TS = 0x3005,
    KST_STREAM_TYPE_MPEG_PES = 0x3006,
    KST_STREAM_TYPE_WAVE = 0x3007,
    KST_STREAM_TYPE_FLV = 0x3008,
    KST_STREAM_TYPE_OGG = 0x3009,
    KST_STREAM_TYPE_WEBM = 0x300A,

    KST_STREAM_TYPE_BMP = 0x4001,
    KST_STREAM_TYPE_PNG = 0x4002,
    KST_STREAM_TYPE_JPEG = 0x4003,
    KST_STREAM_TYPE_TIFF = 0x4004,
    KST_STREAM_TYPE_GIF = 0x4005,

    KST_STREAM_TYPE_TELETEXT = 0x5001,
    KST_STREAM_TYPE_MPEG_PSI_PACKETS = 0x5002,
    KST_STREAM_TYPE_MPEG_TS_PACKETS = 0x5003,
};

/** A variant or a framing of a stream type. */
enum KstStreamSubType {
    KST_STREAM_SUBTYPE_UNKNOWN = 0,
    KST_STREAM_SUBTYPE_AAC_ADTS = 1,
    KST_STREAM_SUBTYPE_AAC_ADIF = 2,
    KST_STREAM_SUBTYPE_AAC_MP4 = 3,      /**< Bare access units with a separate configuration, as in MP4. */
    KST_STREAM_SUBTYPE_AVC1 = 4,         /**< H.264 with length prefixes, as in MP4. */
    KST_STREAM_SUBTYPE_MPEG_TS_BDAV = 5, /**< 192-byte time-stamped transport packets. */
    KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER1 = 6,
    KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER2 = 7,
    KST_STREAM_SUBTYPE_MPEG_AUDIO_LAYER3 = 8,
    KST_STREAM_SUBTYPE_G726_LSB_FIRST = 9,
    KST_STREAM_SUBTYPE_G726_MSB_FIRST = 10, /**< The packing of WAVE files. */
    KST_STREAM_SUBTYPE_MPEG1_SYSTEM = 11,
    KST_STREAM_SUBTYPE_MPEG2_SYSTEM = 12,
    KST_STREAM_SUBTYPE_AVC_ANNEX_B = 13, /**< H.264 with start codes. */
    KST_STREAM_SUBTYPE_AAC_RAW = 14,     /**< Asks the AAC encoder for access units without headers. */
    KST_STREAM_SUBTYPE_NONE = 65535,     /**< No subtype applies. */
};

/** How the bit rate of a stream varies. */
enum KstBitrateMode {
    KST_BITRATE_MODE_UNKNOWN = 0,
    KST_BITRATE_MODE_CBR = 1,
    KST_BITRATE_MODE_VBR = 2,
    KST_BITRATE_MODE_ABR = 3,
};

/** Whether pictures are interlaced, and which field comes first. */
enum KstScanType {
    KST_SCAN_TYPE_UNKNOWN = 0,
    KST_SCAN_TYPE_PROGRESSIVE = 1,
    KST_SCAN_TYPE_TOP_FIELD_FIRST = 2,
    KST_SCAN_TYPE_BOTTOM_FIELD_FIRST = 3,
};

/** The memory layout of an uncompressed picture. */
enum KstColorFormat {
    KST_COLOR_FORMAT_UNKNOWN = 0,
    KST_COLOR_FORMAT_YV12 = 1, /**< Planes Y, V, U; 4:2:0. */
    KST_COLOR_FORMAT_NV12 = 2, /**< A Y plane, then U and V interleaved; 4:2:0. */
    KST_COLOR_FORMAT_YUY2 = 3,
    KST_COLOR_FORMAT_UYVY = 4,
    KST_COLOR_FORMAT_YUV411 = 5,
    KST_COLOR_FORMAT_YUV420 = 6, /**< Planes Y, U, V; what decoders deliver and encoders take. */
    KST_COLOR_FORMAT_YUV422 = 7,
    KST_COLOR_FORMAT_YUV444 = 8,
    KST_COLOR_FORMAT_Y411 = 9,
    KST_COLOR_FORMAT_Y41P = 10,
    KST_COLOR_FORMAT_BGR32 = 11,
    KST_COLOR_FORMAT_BGR24 = 12,
    KST_COLOR_FORMAT_BGR565 = 13,
    KST_COLOR_FORMAT_BGR555 = 14,
    KST_COLOR_FORMAT_BGR444 = 15,
    KST_COLOR_FORMAT_GRAY = 16,
    KST_COLOR_FORMAT_YUV420A = 17,
    KST_COLOR_FORMAT_YUV422A = 18,
    KST_COLOR_FORMAT_YUV444A = 19,
    KST_COLOR_FORMAT_YVU9 = 20, /**< Planes Y, V, U; chroma a quarter as wide and high. */
    KST_COLOR_FORMAT_BGRA32 = 21,
};

/** How the picture in a sample is coded. */
enum KstPictureType {
    KST_PICTURE_TYPE_NONE = 0,
    KST_PICTURE_TYPE_I = 1,
    KST_PICTURE_TYPE_P = 2,
    KST_PICTURE_TYPE_B = 3,
    KST_PICTURE_TYPE_D = 4,
};

/** Bits of `MediaSample_flags`. */
enum KstSampleFlags {
    KST_SAMPLE_KEY_FRAME = 1, /**< Decoding can start here. */
    KST_SAMPLE_FIRST_PACKET = 2,
    KST_SAMPLE_END_OF_STREAM = 4,
};

/** Bits of `AudioStreamInfo_pcmFlags`. With none set, samples are signed little-endian integers. */
enum KstPcmFlags {
    KST_PCM_UNSIGNED = 1,
    KST_PCM_FLOAT = 2,
    KST_PCM_BIG_ENDIAN = 4,
};

/** Bits of `AudioStreamInfo_channelLayout`. The channels of a frame lie in the order of their bits. */
enum KstSpeaker {
    KST_SPEAKER_FRONT_LEFT = 0x1,
    KST_SPEAKER_FRONT_RIGHT = 0x2,
    KST_SPEAKER_FRONT_CENTER = 0x4,
    KST_SPEAKER_LFE = 0x8,
    KST_SPEAKER_BACK_LEFT = 0x10,
    KST_SPEAKER_BACK_RIGHT = 0x20,
    KST_SPEAKER_BACK_CENTER = 0x100,
    KST_SPEAKER_SIDE_LEFT = 0x200,
    KST_SPEAKER_SIDE_RIGHT = 0x400,
};

/** The usual combinations of speakers. */
enum KstChannelLayout {
    KST_CHANNEL_LAYOUT_MONO = KST_SPEAKER_FRONT_CENTER,
    KST_CHANNEL_LAYOUT_STEREO = KST_SPEAKER_FRONT_LEFT | KST_SPEAKER_FRONT_RIGHT,
    KST_CHANNEL_LAYOUT_5_1 = KST_CHANNEL_LAYOUT_STEREO | KST_SPEAKER_FRONT_CENTER | KST_SPEAKER_LFE |
                             KST_SPEAKER_BACK_LEFT | KST_SPEAKER_BACK_RIGHT,
    KST_CHANNEL_LAYOUT_7_1 = KST_CHANNEL_LAYOUT_5_1 | KST_SPEAKER_SIDE_LEFT | KST_SPEAKER_SIDE_RIGHT,
};

/** What `Parameter_type` answers. */
enum KstParameterType {
    KST_PARAMETER_TYPE_FLOAT = 1,
    KST_PARAMETER_TYPE_MEDIA_BUFFER = 3,
    KST_PARAMETER_TYPE_VIDEO_STREAM_INFO = 4,
    KST_PARAMETER_TYPE_STRING = 5,
    KST_PARAMETER_TYPE_INT = 6,
};

/** The start or end time of a sample that has none. */
#define KST_NO_TIME (-1.0)
