/*
 * Gives flat access to media buffers, media samples and the creation of video frames. A buffer is
 * created with a capacity, gets its bytes through append, attach or direct writes, and describes
 * the part in use by an offset and a size. A sample then refers to a buffer and adds times, flags
 * and a picture type. Apart from creation, most functions just forward to the object through call,
 * with integers turned into the C++ types where needed.
 */
#include <kestrune/samples.h>

#include "codecs/media/media_sample.h"
#include "codecs/media/video_frame.h"
#include "exports/call.h"

using namespace dazud::codecs;
using namespace dazud::exports;

// The lambda binds the capacity because guarded is given something to run, not an object with a
// member.
KstMediaBuffer* kst_create_media_buffer(int32_t capacity) {
    return guarded([&] { return createMediaBuffer(capacity); });
}

uint8_t* MediaBuffer_start(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::start);
}

int32_t MediaBuffer_capacity(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::capacity);
}

KstBool MediaBuffer_external(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::external);
}

// Returns a writable pointer even though the handle is const; bytes written through it change the
// buffer.
uint8_t* MediaBuffer_data(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::data);
}

int32_t MediaBuffer_dataOffset(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::dataOffset);
}

int32_t MediaBuffer_dataSize(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::dataSize);
}

// Offset and size go in together in one call, so the pair never has to be changed in two steps.
KstBool MediaBuffer_setData(KstMediaBuffer* buffer, int32_t dataOffset, int32_t dataSize) {
    return call(buffer, &MediaBuffer::setData, dataOffset, dataSize);
}

int32_t MediaBuffer_freeLinearSpace(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::freeLinearSpace);
}

int32_t MediaBuffer_freeSpace(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::freeSpace);
}

// Comparing with 0 makes every nonzero KstBool count as true, so 2 means the same as 1.
KstBool MediaBuffer_alloc(KstMediaBuffer* buffer, int32_t capacity, KstBool preserveData) {
    return call(buffer, &MediaBuffer::alloc, capacity, preserveData != 0);
}

void MediaBuffer_free(KstMediaBuffer* buffer) {
    call(buffer, &MediaBuffer::free);
}

// The pointer is handed over as given; no bytes are copied at this level. The full flag is reduced
// to a bool like preserveData in MediaBuffer_alloc.
KstBool MediaBuffer_attach(KstMediaBuffer* buffer, uint8_t* data, int32_t capacity, KstBool full) {
    return call(buffer, &MediaBuffer::attach, data, capacity, full != 0);
}

uint8_t* MediaBuffer_detach(KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::detach);
}

void MediaBuffer_clear(KstMediaBuffer* buffer) {
    call(buffer, &MediaBuffer::clear);
}

// Short-circuit evaluation returns false for a null buffer before append is reached.
KstBool MediaBuffer_append(KstMediaBuffer* buffer, const uint8_t* data, int32_t size) {
    return buffer && buffer->append(data, size);
}

void MediaBuffer_remove(KstMediaBuffer* buffer, int32_t size) {
    call(buffer, &MediaBuffer::remove, size);
}

void MediaBuffer_normalize(KstMediaBuffer* buffer) {
    call(buffer, &MediaBuffer::normalize);
}

KstMediaBuffer* MediaBuffer_clone(const KstMediaBuffer* buffer) {
    return call(buffer, &MediaBuffer::clone);
}

KstMediaSample* kst_create_media_sample() {
    return create<MediaSample>();
}

KstMediaBuffer* MediaSample_buffer(const KstMediaSample* sample) {
    return call(sample, &MediaSample::buffer);
}

// Gives no result, unlike MediaBufferParameter_setBuffer, so a caller can confirm the change by
// reading the buffer back.
void MediaSample_setBuffer(KstMediaSample* sample, KstMediaBuffer* buffer) {
    call(sample, &MediaSample::setBuffer, buffer);
}

double MediaSample_startTime(const KstMediaSample* sample) {
    return call(sample, &MediaSample::startTime);
}

void MediaSample_setStartTime(KstMediaSample* sample, double seconds) {
    call(sample, &MediaSample::setStartTime, seconds);
}

double MediaSample_endTime(const KstMediaSample* sample) {
    return call(sample, &MediaSample::endTime);
}

void MediaSample_setEndTime(KstMediaSample* sample, double seconds) {
    call(sample, &MediaSample::setEndTime, seconds);
}

int32_t MediaSample_flags(const KstMediaSample* sample) {
    return call(sample, &MediaSample::flags);
}

void MediaSample_setFlags(KstMediaSample* sample, int32_t flags) {
    call(sample, &MediaSample::setFlags, flags);
}

int32_t MediaSample_pictureType(const KstMediaSample* sample) {
    return call(sample, &MediaSample::pictureType);
}

// The braces turn the integer into a PictureType without a check here that it matches a named
// value.
void MediaSample_setPictureType(KstMediaSample* sample, int32_t pictureType) {
    call(sample, &MediaSample::setPictureType, PictureType{pictureType});
}

void MediaSample_reset(KstMediaSample* sample) {
    call(sample, &MediaSample::reset);
}

// The sample serves as a null check and nothing more: the size is worked out from width, height
// and color format alone. A null sample with 1920 by 1080 gives 0, so 0 need not mean an empty
// picture.
int32_t MediaSample_videoBufferSizeInBytes(const KstMediaSample* sample, int32_t width, int32_t height,
                                           int32_t colorFormat) {
    return sample ? MediaSample::videoBufferSizeInBytes(width, height, ColorFormat{colorFormat}) : 0;
}

KstVideoFrame* kst_create_video_frame() {
    return create<VideoFrame>();
}
