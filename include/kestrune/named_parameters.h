/* The named parameters that steer codecs, filters and containers, and the values that some of them take.
 *
 * They are read from the list of the OUTPUT pin (MediaPin_params), decoders' included, except those marked as
 * belonging to the output socket (MediaSocket_params). Names are case-sensitive, and unknown names are ignored.
 * An integer may also be given as a string parameter that holds a decimal number, and so may a float.
 * When a list holds a name more than once, the last entry counts: a parameter that the application appends to a
 * preset's pin (ParameterList_add) replaces the preset's own of that name. Transcoder_open refuses a value outside
 * what its parameter takes, or of a type that cannot be read as it, with KST_CODEC_ERROR_INVALID_PARAMETER and a hint
 * that names it; docs/parameters.md gives what each takes. Values in brackets are the defaults. */
#pragma once

/** 1 decodes and encodes a stream that would otherwise be copied [0]. */
#define KST_PARAM_REENCODE_STREAM "REENCODE_STREAM"

/* ---- Decoders ---- */

/** Media buffer: the codec's configuration record, for pushed samples. A container's own record overrides it. */
#define KST_PARAM_DECODER_CONFIG "DECODER_CONFIG"
/** 0 makes a damaged picture an error [1]. */
#define KST_PARAM_DECODER_VIDEO_CONCEAL_DEFECTS "DECODER_VIDEO_CONCEAL_DEFECTS"
/** Most pictures held back for reordering; 0 or 1 also decodes on one thread [-1: as the stream says]. */
#define KST_PARAM_DECODER_H264_MAX_DEC_FRAME_BUFFERING "DECODER_H264_MAX_DEC_FRAME_BUFFERING"

/* ---- Audio encoders ---- */

/** How the two channels of a stereo signal are coded. */
enum KstStereoMode { KST_STEREO_MODE_LEFT_RIGHT = 2, KST_STEREO_MODE_MID_SIDE = 3, KST_STEREO_MODE_JOINT = 4 };

/** A KST_STEREO_MODE_ value [left and right]. */
#define KST_PARAM_ENCODER_AAC_STEREOMODE "ENCODER_AAC_STEREOMODE"
/** A KST_STEREO_MODE_ value [left and right]. */
#define KST_PARAM_ENCODER_MPEGAUDIO_STEREOMODE "ENCODER_MPEGAUDIO_STEREOMODE"
/** Non-zero writes MPEG-1 audio whatever the sample rate [0]. */
#define KST_PARAM_ENCODER_MPEGAUDIO_FORCE_V1 "ENCODER_MPEGAUDIO_FORCE_V1"
/** Float, -0.1 to 1.0; used unless the bit-rate mode is CBR or ABR [0.4]. */
#define KST_PARAM_ENCODER_VORBIS_QUALITY "ENCODER_VORBIS_QUALITY"
/** 0 to 100; used when the bit-rate mode is VBR [50]. */
#define KST_PARAM_ENCODER_WMA_QUALITY "ENCODER_WMA_QUALITY"

/* ---- H.264 encoder ---- */

/** profile_idc: 66 Baseline, 77 Main, 100 High, 0 the least that the other settings need [77]. */
#define KST_PARAM_ENCODER_H264_PROFILE_IDC "ENCODER_H264_PROFILE_IDC"
/** level_idc, ten times the level [0: the encoder chooses]. */
#define KST_PARAM_ENCODER_H264_LEVEL_IDC "ENCODER_H264_LEVEL_IDC"
/** 0 CAVLC, 1 CABAC [1]. */
#define KST_PARAM_ENCODER_H264_ENTROPY_CODING_MODE "ENCODER_H264_ENTROPY_CODING_MODE"
/** Consecutive B pictures [0]. */
#define KST_PARAM_ENCODER_H264_NUM_B_FRAMES "ENCODER_H264_NUM_B_FRAMES"
/** Non-zero lets B pictures serve as references [0]. */
#define KST_PARAM_ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE "ENCODER_H264_TREAT_B_FRAMES_AS_REFERENCE"
/** Reference frames [3]. */
#define KST_PARAM_ENCODER_H264_NUM_REF_FRAMES "ENCODER_H264_NUM_REF_FRAMES"
/** Slices per picture [0: the encoder chooses]. */
#define KST_PARAM_ENCODER_H264_NUM_SLICES "ENCODER_H264_NUM_SLICES"
/** disable_deblocking_filter_idc: 0 on, 1 off, 2 off across slice edges [0]. */
#define KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_IDC "ENCODER_H264_DEBLOCKING_FILTER_IDC"
/** slice_alpha_c0_offset_div2 [0]. */
#define KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_ALPHA "ENCODER_H264_DEBLOCKING_FILTER_ALPHA"
/** slice_beta_offset_div2 [0]. */
#define KST_PARAM_ENCODER_H264_DEBLOCKING_FILTER_BETA "ENCODER_H264_DEBLOCKING_FILTER_BETA"
/** Non-zero allows the 8x8 transform; needs the High profile [0]. */
#define KST_PARAM_ENCODER_H264_TRANSFORM8X8 "ENCODER_H264_TRANSFORM8X8"
/** Direct prediction mode of B slices [0]. */
#define KST_PARAM_ENCODER_H264_DIRECT_PRED_MODE "ENCODER_H264_DIRECT_PRED_MODE"
/** Trade of speed for quality; 0 is the fastest [0]. */
#define KST_PARAM_ENCODER_H264_QUALITY_SPEED "ENCODER_H264_QUALITY_SPEED"
/** Horizontal motion search range in pixels [8]. */
#define KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_X "ENCODER_H264_ME_RANGE_SEARCH_X"
/** Vertical motion search range in pixels [8]. */
#define KST_PARAM_ENCODER_H264_ME_RANGE_SEARCH_Y "ENCODER_H264_ME_RANGE_SEARCH_Y"
/** How finely macroblocks are split in the motion search [0]. */
#define KST_PARAM_ENCODER_H264_ME_SPLIT_MODE "ENCODER_H264_ME_SPLIT_MODE"
/** Motion search method [2]. */
#define KST_PARAM_ENCODER_H264_ME_METHOD "ENCODER_H264_ME_METHOD"
/** 0 codes frames, 1 fields [0]. */
#define KST_PARAM_ENCODER_H264_PIC_CODING_TYPE "ENCODER_H264_PIC_CODING_TYPE"
/** Rate control method [2]. */
#define KST_PARAM_ENCODER_H264_RATE_CONTROL_METHOD "ENCODER_H264_RATE_CONTROL_METHOD"
/** Quantiser of I pictures [20]. */
#define KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_I "ENCODER_H264_RATE_CONTROL_QUANT_I"
/** Quantiser of P pictures [20]. */
#define KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_P "ENCODER_H264_RATE_CONTROL_QUANT_P"
/** Quantiser of B pictures [20]. */
#define KST_PARAM_ENCODER_H264_RATE_CONTROL_QUANT_B "ENCODER_H264_RATE_CONTROL_QUANT_B"
/** Frames from one key frame to the next [90]. */
#define KST_PARAM_ENCODER_H264_KEY_FRAME_INTERVAL "ENCODER_H264_KEY_FRAME_INTERVAL"
/** Key frames from one IDR picture to the next [1]. */
#define KST_PARAM_ENCODER_H264_KEY_FRAME_IDR_INTERVAL "ENCODER_H264_KEY_FRAME_IDR_INTERVAL"
/** Non-zero writes access unit delimiters [0]. */
#define KST_PARAM_ENCODER_H264_ACCESS_UNIT_DELIMITERS "ENCODER_H264_ACCESS_UNIT_DELIMITERS"
/** fixed_frame_rate_flag; the timing is written either way [1]. */
#define KST_PARAM_ENCODER_H264_FIXED_FRAMERATE "ENCODER_H264_FIXED_FRAMERATE"

/* ---- Other video encoders ---- */

/** HEVC profile [1]. */
#define KST_PARAM_ENCODER_H265_PROFILE_IDC "ENCODER_H265_PROFILE_IDC"
/** HEVC level [0: the encoder chooses]. */
#define KST_PARAM_ENCODER_H265_LEVEL_IDC "ENCODER_H265_LEVEL_IDC"
/** HEVC tier [0]. */
#define KST_PARAM_ENCODER_H265_TIER "ENCODER_H265_TIER"
/** Pictures in a group [0: the encoder chooses]. */
#define KST_PARAM_ENCODER_H265_GOP_LENGTH "ENCODER_H265_GOP_LENGTH"
/** Pictures in a group, 1 to 132; rounded down to a multiple of the I/P distance [15]. */
#define KST_PARAM_ENCODER_MPEG2VIDEO_GOPSIZE "ENCODER_MPEG2VIDEO_GOPSIZE"
/** Distance from one I or P picture to the next, at least 1 [3]. */
#define KST_PARAM_ENCODER_MPEG2VIDEO_IPDISTANCE "ENCODER_MPEG2VIDEO_IPDISTANCE"
/** vbv_buffer_size [0: the encoder chooses]. */
#define KST_PARAM_ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE "ENCODER_MPEG2VIDEO_VBV_BUFFER_SIZE"
/** Most frames between two key frames [100]. */
#define KST_PARAM_ENCODER_VP8_KEY_FRAME_MAX_DISTANCE "ENCODER_VP8_KEY_FRAME_MAX_DISTANCE"
/** Fewest frames between two key frames: 0, or the greatest distance for key frames at that distance [0]. */
#define KST_PARAM_ENCODER_VP8_KEY_FRAME_MIN_DISTANCE "ENCODER_VP8_KEY_FRAME_MIN_DISTANCE"

/* ---- Hardware encoders (H.264 and HEVC) ---- */

/** Who encodes. */
enum KstHardwareEncoder {
    KST_HARDWARE_ENCODER_OFF = 0,
    KST_HARDWARE_ENCODER_AUTO = 1, /**< The first that is enabled and present of Intel, NVIDIA, AMD; else software. */
    KST_HARDWARE_ENCODER_AMD = 2,
    KST_HARDWARE_ENCODER_INTEL = 3,
    KST_HARDWARE_ENCODER_NVIDIA = 4
};

/** Through which interface AMD's encoder is reached. */
enum KstHardwareEncoderApi {
    KST_HARDWARE_ENCODER_API_ANY = 0,
    KST_HARDWARE_ENCODER_API_AMD_OPENVIDEO = 3,
    KST_HARDWARE_ENCODER_API_AMD_MFT = 5
};

/** A KST_HARDWARE_ENCODER_ value [off]. */
#define KST_PARAM_HARDWARE_ENCODER "HARDWARE_ENCODER"
/** A KST_HARDWARE_ENCODER_API_ value [any]. */
#define KST_PARAM_HARDWARE_ENCODER_API "HARDWARE_ENCODER_API"
/** The ID of the device to use [-1: any]. */
#define KST_PARAM_HARDWARE_ENCODER_DEVICE "HARDWARE_ENCODER_DEVICE"

/* ---- Video filters ---- */

/** When pictures are dropped and repeated to meet the output's frame rate. */
enum KstFrameRateFilter { KST_FRAME_RATE_FILTER_OFF = 0, KST_FRAME_RATE_FILTER_ON = 1, KST_FRAME_RATE_FILTER_AUTO = 2 };

/** A KST_FRAME_RATE_FILTER_ value [auto: when the rates differ]. */
#define KST_PARAM_VIDEO_FRAME_RATE_FILTER "VIDEO_FRAME_RATE_FILTER"
/** Non-zero restarts the output's time line when processing falls behind the wall clock [0]. */
#define KST_PARAM_VIDEO_FRAME_RATE_FILTER_REAL_TIME "VIDEO_FRAME_RATE_FILTER_REAL_TIME"

/** How the two fields of a picture become one frame. */
enum KstDeinterlacingMethod {
    KST_DEINTERLACING_DUPLICATE = 1,
    KST_DEINTERLACING_BLEND = 2,
    KST_DEINTERLACING_MEDIAN = 3,
    KST_DEINTERLACING_EDGE_DIRECTED = 4,
    KST_DEINTERLACING_MEDIAN_THRESHOLD = 5,
    KST_DEINTERLACING_CONTENT_ADAPTIVE = 6
};

/** A KST_DEINTERLACING_ value [blend]. */
#define KST_PARAM_DEINTERLACING_METHOD "DEINTERLACING_METHOD"
/** Threshold of the last two methods [0: 6 and 17]. */
#define KST_PARAM_DEINTERLACING_THRESHOLD "DEINTERLACING_THRESHOLD"

/** How pictures are resampled. */
enum KstInterpolation {
    KST_INTERPOLATION_NEAREST_NEIGHBOR = 1,
    KST_INTERPOLATION_LINEAR = 2,
    KST_INTERPOLATION_CUBIC = 4,
    KST_INTERPOLATION_SUPER_SAMPLING = 8,
    KST_INTERPOLATION_LANCZOS = 16
};

/** A KST_INTERPOLATION_ value [cubic]. */
#define KST_PARAM_RESIZE_INTERPOLATION_METHOD "RESIZE_INTERPOLATION_METHOD"

/* Pixels cut off the input and added around the output [0]. When none of the eight is given, the picture is padded so
 * that it keeps its shape. */
#define KST_PARAM_CROP_LEFT "CROP_LEFT"
#define KST_PARAM_CROP_RIGHT "CROP_RIGHT"
#define KST_PARAM_CROP_TOP "CROP_TOP"
#define KST_PARAM_CROP_BOTTOM "CROP_BOTTOM"
#define KST_PARAM_PAD_LEFT "PAD_LEFT"
#define KST_PARAM_PAD_RIGHT "PAD_RIGHT"
#define KST_PARAM_PAD_TOP "PAD_TOP"
#define KST_PARAM_PAD_BOTTOM "PAD_BOTTOM"
/** The colour of the padding, as 0xRRGGBB [black]. */
#define KST_PARAM_PAD_COLOR "PAD_COLOR"

/** The Porter-Duff operator that joins an overlay and the video. */
enum KstOverlayMode {
    KST_OVERLAY_MODE_OVER = 1,
    KST_OVERLAY_MODE_IN = 2,
    KST_OVERLAY_MODE_OUT = 3,
    KST_OVERLAY_MODE_ATOP = 4,
    KST_OVERLAY_MODE_XOR = 5,
    KST_OVERLAY_MODE_PLUS = 6
};

/** Media buffer: a picture to draw on every frame, as raw pixels or as an image file. Needs the format too. */
#define KST_PARAM_OVERLAY_FOREGROUND_BUFFER "OVERLAY_FOREGROUND_BUFFER"
/** Video description: that picture's size and colour format, or its image stream type. */
#define KST_PARAM_OVERLAY_FOREGROUND_BUFFER_FORMAT "OVERLAY_FOREGROUND_BUFFER_FORMAT"
/** A KST_OVERLAY_MODE_ value [over]. */
#define KST_PARAM_OVERLAY_MODE "OVERLAY_MODE"
/** Where the picture's left edge lies in the frame, in pixels [0]. */
#define KST_PARAM_OVERLAY_LOCATION_X "OVERLAY_LOCATION_X"
/** Where the picture's top edge lies in the frame, in pixels [0]. */
#define KST_PARAM_OVERLAY_LOCATION_Y "OVERLAY_LOCATION_Y"
/** Float, 0 to 1: the opacity of the picture [1]. */
#define KST_PARAM_OVERLAY_FOREGROUND_ALPHA "OVERLAY_FOREGROUND_ALPHA"
/** Float, 0 to 1: the opacity of the video under the picture [1]. */
#define KST_PARAM_OVERLAY_BACKGROUND_ALPHA "OVERLAY_BACKGROUND_ALPHA"

/* ---- Containers: read from the output socket ---- */

/** Non-zero puts the movie header before the media data [0]. */
#define KST_PARAM_MUXER_MP4_FAST_START "MUXER_MP4_FAST_START"
/** Non-zero makes the fast-start pass go through a temporary file [0]. */
#define KST_PARAM_MUXER_MP4_FAST_START_USE_TEMP_FILE "MUXER_MP4_FAST_START_USE_TEMP_FILE"
/** String: the directory of that file [the system's]. */
#define KST_PARAM_MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY "MUXER_MP4_FAST_START_TEMP_FILE_DIRECTORY"
/** Integer parameter only, repeatable: a program of a transport stream to keep in a transport-stream output. */
#define KST_PARAM_DEMUXER_MPEG_PROGRAM_NUMBER "DEMUXER_MPEG_PROGRAM_NUMBER"
/** Integer parameter only, repeatable: a packet id (PID) to keep. */
#define KST_PARAM_DEMUXER_MPEG_PACKET_ID "DEMUXER_MPEG_PACKET_ID"
