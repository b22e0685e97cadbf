// The unit of media that moves between components.
#pragma once

#include <kestrune/cxx/media_types.h>

#include "codecs/media/media_buffer.h"

namespace dazud::codecs {

/// The stream index of a sample that has none; to a demultiplexer, whichever stream comes next.
inline constexpr int32_t kAnyStream = -1;

/// A buffer with its times, its flags and the stream it belongs to.
class MediaSample final : public ReferenceImp<> {
public:
    /// Borrowed; may be null.
    MediaBuffer* buffer() const { return buffer_.get(); }
    void setBuffer(RefPtr<MediaBuffer> buffer) { buffer_ = std::move(buffer); }
    /// The buffer's data; empty without a buffer.
    std::span<uint8_t> bytes() const { return buffer_ ? buffer_->bytes() : std::span<uint8_t>(); }

    /// In seconds, or `kNoTime`.
    double startTime() const { return fields_.startTime; }
    double endTime() const { return fields_.endTime; }
    void setStartTime(double seconds) { fields_.startTime = seconds; }
    void setEndTime(double seconds) { fields_.endTime = seconds; }

    /// A combination of `kSampleKeyFrame`, `kSampleFirstPacket` and `kSampleEndOfStream`.
    uint32_t flags() const { return fields_.flags; }
    void setFlags(uint32_t flags) { fields_.flags = flags; }

    int32_t streamIndex() const { return fields_.streamIndex; }
    void setStreamIndex(int32_t index) { fields_.streamIndex = index; }

    PictureType pictureType() const { return fields_.pictureType; }
    void setPictureType(PictureType type) { fields_.pictureType = type; }

    /// Takes the times, flags, stream index and picture type of `other`, but not its buffer.
    void copyPropertiesFrom(const MediaSample& other) { fields_ = other.fields_; }
    /// Returns to the state of a new sample, but keeps the buffer, emptied.
    void reset();
    /// A copy with a clone of the buffer. Null when memory runs out.
    RefPtr<MediaSample> clone() const;

    /// The size of an uncompressed picture; 0 when it cannot be laid out.
    static int32_t videoBufferSizeInBytes(int32_t width, int32_t height, ColorFormat colorFormat);

private:
    struct Fields {
        double startTime = kNoTime;
        double endTime = kNoTime;
        uint32_t flags = 0;
        int32_t streamIndex = kAnyStream;
        PictureType pictureType = PictureType::None;
    };

    RefPtr<MediaBuffer> buffer_;
    Fields fields_;
};

/// A sample without a buffer.
inline RefPtr<MediaSample> createMediaSample() {
    return makeRef<MediaSample>();
}

/// True for a sample that is null or has no data: the input that drains a codec.
inline bool isEmpty(const MediaSample* sample) {
    return !sample || sample->bytes().empty();
}

}  // namespace dazud::codecs
