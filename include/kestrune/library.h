/* Starting and stopping the library, its version and configuration, reference counts and error records. */
#pragma once

#include <kestrune/types.h>

/* ---- Start-up ---- */

/* These may be called from any thread. Objects can be made at any time; only opening a transcoder needs the
   started library. */

/** Starts the library, or counts one more user of it. False when it cannot start. */
KST_API KstBool kst_initialize(void);

/** Undoes one `kst_initialize`; ignored when there is none to undo. */
KST_API void kst_shutdown(void);

/** True while the library has a user. */
KST_API KstBool kst_is_initialized(void);

/* ---- Version ---- */

/** Product, version, processor, build configuration and platform, in one static text. */
KST_API const char* kst_get_description(void);

/** The three numbers of the version. */
KST_API int32_t kst_get_major_version(void);
KST_API int32_t kst_get_minor_version(void);
KST_API int32_t kst_get_patch_version(void);

/* ---- Components ---- */

/* Each returns a new component, which is driven through the C++ interfaces of <kestrune/components.h>. */

/** The encoder of MPEG-1 and MPEG-2 video. */
KST_API KstCodec* kst_ds_create_mpeg2_video_encoder(void);

/** The multiplexer of MPEG program, transport and PES streams. */
KST_API KstMuxer* kst_ds_create_mpeg_muxer(void);

/** The encoder of MPEG audio, layers I to III. */
KST_API KstCodec* kst_ds_create_mpeg_audio_encoder(void);

/* ---- Hardware encoders ---- */

/* Process-wide flags, which a transcoder reads when it chooses an encoder. Any value but 0 enables, and is read
   back as it was set. */

/** The configuration that the functions below work on. It is static and not counted. */
KST_API KstConfig* kst_config(void);

/** Intel Quick Sync Video; enabled at first. */
KST_API int32_t kst_hwconfig_intel_media(void);
KST_API void kst_hwconfig_set_intel_media(int32_t enabled);

/** NVIDIA NVENC; enabled at first. */
KST_API int32_t kst_hwconfig_nvenc(void);
KST_API void kst_hwconfig_set_nvenc(int32_t enabled);

/** AMD VCE through OpenVideo; disabled at first. */
KST_API int32_t kst_hwconfig_amd_openvideo(void);
KST_API void kst_hwconfig_set_amd_openvideo(int32_t enabled);

/** AMD VCE through Media Foundation; disabled at first. */
KST_API int32_t kst_hwconfig_amd_mft(void);
KST_API void kst_hwconfig_set_amd_mft(int32_t enabled);

/** Gives the four flags their first values. */
KST_API void kst_hwconfig_reset_default(void);

/* ---- Reference ---- */

/* These take the handle of any object, from any thread. Lists of pins and of sockets and the hardware lists are
   not meant for them: they live as long as their owner. */

/** Adds a reference, and returns the new count. */
KST_API int32_t Reference_retain(const KstReference* object);

/** Gives up a reference, and returns the new count. At 0 the object is gone. */
KST_API int32_t Reference_release(const KstReference* object);

/** The number of references. */
KST_API int32_t Reference_count(const KstReference* object);

/* ---- ErrorInfo ---- */

/* Why an operation failed. Its owner overwrites it at the next operation. Its texts are never null, and are empty
   after a success. */

/** A new record of no error. */
KST_API KstErrorInfo* kst_create_error_info(void);

/** A `KstFacility`; `KST_FACILITY_NONE` after a success. */
KST_API uint32_t ErrorInfo_facility(const KstErrorInfo* record);

/** A code of that facility. */
KST_API uint32_t ErrorInfo_code(const KstErrorInfo* record);

/** What the code means, in words. */
KST_API const KstChar16* ErrorInfo_message(const KstErrorInfo* record);

/** Details, such as the name of the file or the streams concerned. */
KST_API const KstChar16* ErrorInfo_hint(const KstErrorInfo* record);

/** The name of the component that failed, such as "h264-dec". */
KST_API const KstChar16* ErrorInfo_block(const KstErrorInfo* record);

/** A new copy, which outlasts the owner's next operation. */
KST_API KstErrorInfo* ErrorInfo_clone(const KstErrorInfo* record);
