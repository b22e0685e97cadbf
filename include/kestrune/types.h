/* The basic types and the handles of the C interface. */
#pragma once

#include <stdint.h>

/** Marks a function that the library exports. */
#ifdef __cplusplus
#define KST_API extern "C" __attribute__((visibility("default")))
#else
#define KST_API extern __attribute__((visibility("default")))
#endif

/** A truth value: 0 or 1 as a result; as an argument, anything but 0 is true. */
typedef int32_t KstBool;

/** A UTF-16 code unit. Wide texts end with a zero; in C11 and C++ they are written `u"like this"`. */
#ifdef __cplusplus
typedef char16_t KstChar16;
#else
typedef uint16_t KstChar16;
#endif

/* A handle is an opaque pointer. In C++ it points to the class that <kestrune/components.h> speaks of, so that handles
   pass between the two interfaces without a cast. */
#ifdef __cplusplus
#define KST_DECLARE_HANDLE(scope, name) \
    namespace scope {                   \
    class name;                         \
    }                                   \
    typedef scope::name Kst##name
#else
#define KST_DECLARE_HANDLE(scope, name) typedef struct Kst##name Kst##name
#endif

KST_DECLARE_HANDLE(dazud::error, ErrorInfo);

KST_DECLARE_HANDLE(dazud::codecs, StreamInfo);
KST_DECLARE_HANDLE(dazud::codecs, MediaBuffer);
KST_DECLARE_HANDLE(dazud::codecs, MediaSample);
KST_DECLARE_HANDLE(dazud::codecs, VideoFrame);
KST_DECLARE_HANDLE(dazud::codecs, Metadata);
KST_DECLARE_HANDLE(dazud::codecs, MetaAttribute);
KST_DECLARE_HANDLE(dazud::codecs, MetaAttributeList);
KST_DECLARE_HANDLE(dazud::codecs, MetaPicture);
KST_DECLARE_HANDLE(dazud::codecs, MetaPictureList);
KST_DECLARE_HANDLE(dazud::codecs, Codec);
KST_DECLARE_HANDLE(dazud::codecs, Muxer);

KST_DECLARE_HANDLE(dazud::kestrune, Config);
KST_DECLARE_HANDLE(dazud::kestrune, Parameter);
KST_DECLARE_HANDLE(dazud::kestrune, ParameterList);
KST_DECLARE_HANDLE(dazud::kestrune, MediaPin);
KST_DECLARE_HANDLE(dazud::kestrune, MediaPinList);
KST_DECLARE_HANDLE(dazud::kestrune, MediaSocket);
KST_DECLARE_HANDLE(dazud::kestrune, MediaSocketList);
KST_DECLARE_HANDLE(dazud::kestrune, MediaInfo);
KST_DECLARE_HANDLE(dazud::kestrune, Transcoder);
KST_DECLARE_HANDLE(dazud::kestrune, TranscoderCallback);

/** Any counted object: every handle converts to a pointer to this. */
typedef void KstReference;

/* A derived interface shares the handle type of its base, so no cast is needed in either direction. A function of a
   derived interface treats an object of another kind as it treats a null handle. */
typedef KstStreamInfo KstAudioStreamInfo;
typedef KstStreamInfo KstVideoStreamInfo;
typedef KstParameter KstIntParameter;
typedef KstParameter KstFloatParameter;
typedef KstParameter KstStringParameter;
typedef KstParameter KstMediaBufferParameter;
typedef KstParameter KstVideoStreamInfoParameter;
