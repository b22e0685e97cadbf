/*
 * Resets, copies and measures samples; the buffer is handled apart from the other fields, which
 * are assigned as one struct.
 */
#include "codecs/media/media_sample.h"

#include "codecs/media/video_frame.h"

namespace dazud::codecs {

void MediaSample::reset() {
    if (buffer_) buffer_->clear();
    fields_ = {};
}

RefPtr<MediaSample> MediaSample::clone() const {
    auto copy = createMediaSample();
    copy->fields_ = fields_;
    if (!buffer_) return copy;
    // For attached storage, the clone points at the same memory.
    copy->buffer_ = buffer_->clone();
    return copy->buffer_ ? copy : nullptr;
}

int32_t MediaSample::videoBufferSizeInBytes(int32_t width, int32_t height, ColorFormat colorFormat) {
    VideoFrame frame;
    return frame.init(width, height, colorFormat) ? frame.sizeInBytes() : 0;
}

}  // namespace dazud::codecs
