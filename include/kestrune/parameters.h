/* Named parameters: the settings of pins and sockets that a stream description has no field for. A new parameter has an
   empty name and the value 0, an empty text or no object. Parameters cannot be frozen. */
#pragma once

#include <kestrune/types.h>

/* ---- Parameter: any type ---- */

/** The name, never null. Setting null makes it empty. */
KST_API const char* Parameter_name(const KstParameter* parameter);
KST_API KstBool Parameter_setName(KstParameter* parameter, const char* name);

/** A `KstParameterType`. */
KST_API int32_t Parameter_type(const KstParameter* parameter);

/* ---- IntParameter ---- */

/** A new parameter that holds an integer. */
KST_API KstIntParameter* kst_create_int_parameter(void);

/** As the `Parameter_` functions. */
KST_API const char* IntParameter_name(const KstIntParameter* parameter);
KST_API KstBool IntParameter_setName(KstIntParameter* parameter, const char* name);
KST_API int32_t IntParameter_type(const KstIntParameter* parameter);

/** The value. */
KST_API int64_t IntParameter_value(const KstIntParameter* parameter);
KST_API KstBool IntParameter_setValue(KstIntParameter* parameter, int64_t value);

/* ---- FloatParameter ---- */

/** A new parameter that holds a floating-point number. */
KST_API KstFloatParameter* kst_create_float_parameter(void);

/** As the `Parameter_` functions. */
KST_API const char* FloatParameter_name(const KstFloatParameter* parameter);
KST_API KstBool FloatParameter_setName(KstFloatParameter* parameter, const char* name);
KST_API int32_t FloatParameter_type(const KstFloatParameter* parameter);

/** The value. */
KST_API double FloatParameter_value(const KstFloatParameter* parameter);
KST_API KstBool FloatParameter_setValue(KstFloatParameter* parameter, double value);

/* ---- StringParameter ---- */

/** A new parameter that holds a text. */
KST_API KstStringParameter* kst_create_string_parameter(void);

/** As the `Parameter_` functions. */
KST_API const char* StringParameter_name(const KstStringParameter* parameter);
KST_API KstBool StringParameter_setName(KstStringParameter* parameter, const char* name);
KST_API int32_t StringParameter_type(const KstStringParameter* parameter);

/** The value, never null. Setting null makes it empty. */
KST_API const KstChar16* StringParameter_value(const KstStringParameter* parameter);
KST_API KstBool StringParameter_setValue(KstStringParameter* parameter, const KstChar16* value);

/* ---- MediaBufferParameter ---- */

/** A new parameter that holds a buffer. */
KST_API KstMediaBufferParameter* kst_create_media_buffer_parameter(void);

/** As the `Parameter_` functions. */
KST_API const char* MediaBufferParameter_name(const KstMediaBufferParameter* parameter);
KST_API KstBool MediaBufferParameter_setName(KstMediaBufferParameter* parameter, const char* name);
KST_API int32_t MediaBufferParameter_type(const KstMediaBufferParameter* parameter);

/** The value, borrowed; may be null. */
KST_API KstMediaBuffer* MediaBufferParameter_buffer(const KstMediaBufferParameter* parameter);
KST_API KstBool MediaBufferParameter_setBuffer(KstMediaBufferParameter* parameter, KstMediaBuffer* buffer);

/* ---- VideoStreamInfoParameter ---- */

/** A new parameter that holds a video description. */
KST_API KstVideoStreamInfoParameter* kst_create_video_stream_info_parameter(void);

/** As the `Parameter_` functions. */
KST_API const char* VideoStreamInfoParameter_name(const KstVideoStreamInfoParameter* parameter);
KST_API KstBool VideoStreamInfoParameter_setName(KstVideoStreamInfoParameter* parameter, const char* name);
KST_API int32_t VideoStreamInfoParameter_type(const KstVideoStreamInfoParameter* parameter);

/** The value, borrowed; may be null. The setter refuses a description that is not of video. */
KST_API KstVideoStreamInfo* VideoStreamInfoParameter_videoStreamInfo(const KstVideoStreamInfoParameter* parameter);
KST_API KstBool VideoStreamInfoParameter_setVideoStreamInfo(KstVideoStreamInfoParameter* parameter,
                                                            KstVideoStreamInfo* info);

/* ---- ParameterList ---- */

/** A new, empty list. */
KST_API KstParameterList* kst_create_parameter_list(void);

/** The number of entries, null ones included. */
KST_API int32_t ParameterList_count(const KstParameterList* list);

/** The item at `index`, borrowed; null when there is no such entry. */
KST_API KstParameter* ParameterList_at(const KstParameterList* list, int32_t index);

/** The first item whose name agrees with `name` in its first 64 bytes, borrowed; null when there is none. Of a named
    parameter given more than once, the library reads the last entry (see <kestrune/named_parameters.h>). */
KST_API KstParameter* ParameterList_itemByName(const KstParameterList* list, const char* name);

/** Appends `item`. */
KST_API KstBool ParameterList_add(KstParameterList* list, KstParameter* item);

/** Puts `item` before the entry at `index`; the number of entries appends. */
KST_API KstBool ParameterList_insert(KstParameterList* list, int32_t index, KstParameter* item);

/** Replaces the entry at `index`. */
KST_API KstBool ParameterList_setAt(KstParameterList* list, int32_t index, KstParameter* item);

/** Removes the entry at `index`. */
KST_API KstBool ParameterList_remove(KstParameterList* list, int32_t index);

/** Removes every entry. */
KST_API KstBool ParameterList_clear(KstParameterList* list);

/** True when the library has frozen it. */
KST_API KstBool ParameterList_immutable(const KstParameterList* list);
