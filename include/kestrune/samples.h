/* Buffers of bytes, and the samples that carry them into and out of a transcoder. Sizes and offsets are in bytes. */
#pragma once

#include <kestrune/types.h>

/* ---- MediaBuffer ---- */

/* Storage, the buffer's own or attached, with a window of data in it. Pointers into it stay valid until the
   storage is replaced or freed. */

/** A new, empty buffer, with storage if `capacity` is positive. Null when that cannot be allocated. */
KST_API KstMediaBuffer* kst_create_media_buffer(int32_t capacity);

/** The storage, null when there is none, and its size. */
KST_API uint8_t* MediaBuffer_start(const KstMediaBuffer* buffer);
KST_API int32_t MediaBuffer_capacity(const KstMediaBuffer* buffer);

/** True when the storage is attached. */
KST_API KstBool MediaBuffer_external(const KstMediaBuffer* buffer);

/** The data: its first byte, its distance from the start of the storage, and its size. */
KST_API uint8_t* MediaBuffer_data(const KstMediaBuffer* buffer);
KST_API int32_t MediaBuffer_dataOffset(const KstMediaBuffer* buffer);
KST_API int32_t MediaBuffer_dataSize(const KstMediaBuffer* buffer);

/** Sets the window. False unless both values are 0, or it starts before the end of the storage and lies within it. */
KST_API KstBool MediaBuffer_setData(KstMediaBuffer* buffer, int32_t dataOffset, int32_t dataSize);

/** The room behind the data. */
KST_API int32_t MediaBuffer_freeLinearSpace(const KstMediaBuffer* buffer);

/** The room before and behind the data. */
KST_API int32_t MediaBuffer_freeSpace(const KstMediaBuffer* buffer);

/** Makes the capacity at least `capacity`. If that takes new storage, the data is dropped unless `preserveData`.
    False, with nothing changed, when memory runs out. */
KST_API KstBool MediaBuffer_alloc(KstMediaBuffer* buffer, int32_t capacity, KstBool preserveData);

/** Frees the buffer's own storage; attached storage stays. */
KST_API void MediaBuffer_free(KstMediaBuffer* buffer);

/** Uses the caller's memory as storage, all of it data if `full`. The memory must outlast its use, and is never
    freed here. False for null or a negative capacity. */
KST_API KstBool MediaBuffer_attach(KstMediaBuffer* buffer, uint8_t* data, int32_t capacity, KstBool full);

/** Lets go of attached storage and returns it. Null, with nothing changed, when the storage is the buffer's own. */
KST_API uint8_t* MediaBuffer_detach(KstMediaBuffer* buffer);

/** Empties the window and keeps the storage. */
KST_API void MediaBuffer_clear(KstMediaBuffer* buffer);

/** Copies bytes, which must not lie in this buffer, behind the data. The buffer's own storage grows to exactly the
    size needed. False when attached storage is too small, when memory runs out, and for null or a negative size. */
KST_API KstBool MediaBuffer_append(KstMediaBuffer* buffer, const uint8_t* data, int32_t size);

/** Drops bytes from the front of the data, all of them if there are fewer. A negative size does nothing. */
KST_API void MediaBuffer_remove(KstMediaBuffer* buffer, int32_t size);

/** Moves the data to the start of the storage. */
KST_API void MediaBuffer_normalize(KstMediaBuffer* buffer);

/** A new buffer with a copy of this one's own storage, or with the same attached memory. */
KST_API KstMediaBuffer* MediaBuffer_clone(const KstMediaBuffer* buffer);

/* ---- MediaSample ---- */

/** A new sample without a buffer and without times. */
KST_API KstMediaSample* kst_create_media_sample(void);

/** The buffer, borrowed; may be null. */
KST_API KstMediaBuffer* MediaSample_buffer(const KstMediaSample* sample);
KST_API void MediaSample_setBuffer(KstMediaSample* sample, KstMediaBuffer* buffer);

/** Media times in seconds, or `KST_NO_TIME`. */
KST_API double MediaSample_startTime(const KstMediaSample* sample);
KST_API void MediaSample_setStartTime(KstMediaSample* sample, double seconds);
KST_API double MediaSample_endTime(const KstMediaSample* sample);
KST_API void MediaSample_setEndTime(KstMediaSample* sample, double seconds);

/** A combination of `KstSampleFlags`. */
KST_API int32_t MediaSample_flags(const KstMediaSample* sample);
KST_API void MediaSample_setFlags(KstMediaSample* sample, int32_t flags);

/** A `KstPictureType`. */
KST_API int32_t MediaSample_pictureType(const KstMediaSample* sample);
KST_API void MediaSample_setPictureType(KstMediaSample* sample, int32_t pictureType);

/** Makes the sample as new, but keeps its buffer, emptied. */
KST_API void MediaSample_reset(KstMediaSample* sample);

/** The size of an uncompressed picture in a `KstColorFormat`: its planes one after the other, a subsampled plane as
    wide and high as the picture divided and rounded up, and a format whose pixels come in groups (YUY2, UYVY, Y411,
    Y41P) filling out its last group. Rows are padded at their end to a multiple of 4 bytes in BGR24 and of 2 bytes in
    the Y plane of YV12 and in NV12; the rows of every other plane and format are tightly packed. So BGR24 at 3x2
    takes 24 bytes, BGR565 at 3x2 12, YV12 at 3x2 12 and YUV420 at 3x2 10.
    Pulled pictures are laid out so; pushed ones may also have tight rows (`Transcoder_push`). 0 for an unknown
    format, an empty picture, or one of 2 GiB or more. */
KST_API int32_t MediaSample_videoBufferSizeInBytes(const KstMediaSample* sample, int32_t width, int32_t height,
                                                   int32_t colorFormat);

/* ---- VideoFrame ---- */

/** A new, empty picture layout. Only the `Reference_` functions work on it. */
KST_API KstVideoFrame* kst_create_video_frame(void);
