// The base of the core's audio decoders and encoders.
#pragma once

#include "core/base/base_codec.h"
#include "core/base/stream_info.h"

namespace qre {

/// Encoders take their input format from `inputInfo` and their bit rate from `outputInfo`; `GetInfo` reports both.
struct AudioCodecParams : BaseCodecParams {
    AudioStreamInfo inputInfo;
    AudioStreamInfo outputInfo;
    int64_t frameCount = 0;  ///< Frames coded so far, from `GetInfo`.
};

/// PCM together with its format. A decoder that is given one as its output fills in `info`.
class AudioData : public MediaData {
public:
    using MediaData::MediaData;

    AudioStreamInfo info;
};

class AudioCodec : public BaseCodec {
public:
    /// The length in seconds of what has been coded so far.
    virtual Status GetDuration(float* seconds) {
        if (seconds != nullptr) *seconds = -1.0f;
        return Status::NotImplemented;
    }
    /// Of a decoder that has given nothing yet: whether all that it passed over leads into a stream that was cut in
    /// front of it, frames that refer to data before the first one given, so that a stream of those alone is no fault.
    virtual bool PassedOverLeadInAlone() const { return false; }
};

}  // namespace qre
