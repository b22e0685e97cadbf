/*
 * Copies one description over another in two steps: the base part with its type check, then the
 * fields of the audio or video class.
 */
#include "codecs/media/stream_info.h"

#include <typeinfo>

namespace dazud::codecs {

bool StreamInfo::copyTo(StreamInfo* target) const {
    // The classes must match exactly, which also makes the `static_cast` in both overrides valid.
    if (!target || typeid(*target) != typeid(*this)) return false;
    target->mediaType_ = mediaType_;
    target->common_ = common_;
    return true;
}

bool AudioStreamInfo::copyTo(StreamInfo* target) const {
    if (!StreamInfo::copyTo(target)) return false;
    static_cast<AudioStreamInfo*>(target)->audio_ = audio_;
    return true;
}

bool VideoStreamInfo::copyTo(StreamInfo* target) const {
    if (!StreamInfo::copyTo(target)) return false;
    static_cast<VideoStreamInfo*>(target)->video_ = video_;
    return true;
}

}  // namespace dazud::codecs
