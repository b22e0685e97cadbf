// A ring of timed samples in one block of memory, for one producing and one consuming thread.
#pragma once

#include <deque>
#include <mutex>
#include <span>

#include "core/base/media_buffer.h"

namespace qre {

/// Every sample is contiguous, and all the room that `LockInputBuffer` offers can be committed. After the end of the
/// stream, a consumer that locks again without unlocking drops what is left.
class SampleBuffer : public MediaBuffer {
public:
    ~SampleBuffer() override;

    Status Init(MediaReceiverParams* params) override;
    Status Close() override;
    Status LockInputBuffer(MediaData* in) override;
    Status UnLockInputBuffer(MediaData* in, Status streamStatus = Status::Ok) override;
    Status LockOutputBuffer(MediaData* out) override;
    Status UnLockOutputBuffer(MediaData* out) override;
    Status Stop() override { return Status::Ok; }
    /// Drops every sample and the end of the stream.
    Status Reset() override;
    /// Returns when an operation on another thread has ended.
    Status SyncState();

private:
    struct Sample {
        size_t offset;
        size_t size;
        double startTime;
        double endTime;
        FrameType frameType;
    };

    bool Wrapped() const { return !samples_.empty() && writeOffset_ <= samples_.front().offset; }
    size_t Room() const;

    std::mutex mutex_;
    MemID memoryId_ = 0;
    std::span<uint8_t> ring_;
    size_t inputSize_ = 0;
    size_t writeOffset_ = 0;
    std::deque<Sample> samples_;
    bool endOfStream_ = false;
    bool endOfStreamSampleOut_ = false;
};

}  // namespace qre
