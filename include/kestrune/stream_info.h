/* Descriptions of elementary streams. Every field starts at 0. A setter stores its value unchecked, and fails only when
   the description is frozen. */
#pragma once

#include <kestrune/types.h>

/* ---- StreamInfo: any stream ---- */

/** A new description of a stream that is neither audio nor video. */
KST_API KstStreamInfo* kst_create_data_stream_info(void);

/** A `KstMediaType`, fixed when the description is made. */
KST_API int32_t StreamInfo_mediaType(const KstStreamInfo* info);

/** A `KstStreamType`. */
KST_API int32_t StreamInfo_streamType(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setStreamType(KstStreamInfo* info, int32_t type);

/** A `KstStreamSubType`. */
KST_API int32_t StreamInfo_streamSubType(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setStreamSubType(KstStreamInfo* info, int32_t subType);

/** In seconds. */
KST_API double StreamInfo_duration(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setDuration(KstStreamInfo* info, double seconds);

/** The container's packet or track identifier. */
KST_API int32_t StreamInfo_ID(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setID(KstStreamInfo* info, int32_t id);

/** The program of a transport stream that the stream belongs to. */
KST_API int32_t StreamInfo_programNumber(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setProgramNumber(KstStreamInfo* info, int32_t number);

/** In bits per second. */
KST_API int32_t StreamInfo_bitrate(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setBitrate(KstStreamInfo* info, int32_t bitsPerSecond);

/** A `KstBitrateMode`. */
KST_API int32_t StreamInfo_bitrateMode(const KstStreamInfo* info);
KST_API KstBool StreamInfo_setBitrateMode(KstStreamInfo* info, int32_t mode);

/** What the stream is, as its container names it, where the library does not read it: a codec and the container's code
    for it, such as "E-AC-3 (stream_type 0x87)", or the code alone, such as "sample entry \"xdv2\"". A job whose output
    would take such a stream fails to open. An empty string for a stream that is read; borrowed from the description. */
KST_API const char* StreamInfo_unreadFormat(const KstStreamInfo* info);

/** A new, unfrozen copy of the same kind. */
KST_API KstStreamInfo* StreamInfo_clone(const KstStreamInfo* info);

/** Overwrites `target`, even a frozen one. False when it is null or of another kind. */
KST_API KstBool StreamInfo_copyTo(const KstStreamInfo* info, KstStreamInfo* target);

/** Sets every field but the media type to 0. False when frozen. */
KST_API KstBool StreamInfo_reset(KstStreamInfo* info);

/** True when the library has frozen it. */
KST_API KstBool StreamInfo_immutable(const KstStreamInfo* info);

/* ---- AudioStreamInfo ---- */

/** A new description of an audio stream. */
KST_API KstAudioStreamInfo* kst_create_audio_stream_info(void);

/** A new, unfrozen copy. */
KST_API KstAudioStreamInfo* AudioStreamInfo_clone(const KstAudioStreamInfo* info);

/** A combination of `KstPcmFlags`. */
KST_API int32_t AudioStreamInfo_pcmFlags(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setPcmFlags(KstAudioStreamInfo* info, int32_t flags);

/** The number of channels. */
KST_API int32_t AudioStreamInfo_channels(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setChannels(KstAudioStreamInfo* info, int32_t channels);

/** A combination of `KstSpeaker` bits; 0 when not known. */
KST_API int32_t AudioStreamInfo_channelLayout(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setChannelLayout(KstAudioStreamInfo* info, int32_t layout);

/** In hertz. */
KST_API int32_t AudioStreamInfo_sampleRate(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setSampleRate(KstAudioStreamInfo* info, int32_t rate);

/** The size of one sample of one channel. */
KST_API int32_t AudioStreamInfo_bitsPerSample(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setBitsPerSample(KstAudioStreamInfo* info, int32_t bits);

/** The size of one sample of all channels. It does not follow the other fields by itself. */
KST_API int32_t AudioStreamInfo_bytesPerFrame(const KstAudioStreamInfo* info);
KST_API KstBool AudioStreamInfo_setBytesPerFrame(KstAudioStreamInfo* info, int32_t bytes);

/* ---- VideoStreamInfo ---- */

/** A new description of a video stream. */
KST_API KstVideoStreamInfo* kst_create_video_stream_info(void);

/** A new, unfrozen copy. */
KST_API KstVideoStreamInfo* VideoStreamInfo_clone(const KstVideoStreamInfo* info);

/** The size of a picture, in pixels. */
KST_API int32_t VideoStreamInfo_frameWidth(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setFrameWidth(KstVideoStreamInfo* info, int32_t width);
KST_API int32_t VideoStreamInfo_frameHeight(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setFrameHeight(KstVideoStreamInfo* info, int32_t height);

/** The shape of the whole picture on a screen, such as 16 : 9; 0 : 0 when not known. */
KST_API int32_t VideoStreamInfo_displayRatioWidth(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setDisplayRatioWidth(KstVideoStreamInfo* info, int32_t width);
KST_API int32_t VideoStreamInfo_displayRatioHeight(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setDisplayRatioHeight(KstVideoStreamInfo* info, int32_t height);

/** In frames per second, also for interlaced video. */
KST_API double VideoStreamInfo_frameRate(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setFrameRate(KstVideoStreamInfo* info, double rate);

/** A `KstColorFormat`. */
KST_API int32_t VideoStreamInfo_colorFormat(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setColorFormat(KstVideoStreamInfo* info, int32_t format);

/** A `KstScanType`. */
KST_API int32_t VideoStreamInfo_scanType(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setScanType(KstVideoStreamInfo* info, int32_t scanType);

/** True when the rows of an RGB picture run from the bottom to the top. */
KST_API KstBool VideoStreamInfo_frameBottomUp(const KstVideoStreamInfo* info);
KST_API KstBool VideoStreamInfo_setFrameBottomUp(KstVideoStreamInfo* info, KstBool bottomUp);
