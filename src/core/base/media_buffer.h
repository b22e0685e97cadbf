// How producers and consumers in the core hand each other timed samples without copying them.
#pragma once

#include <memory>

#include "core/base/media_data.h"
#include "core/base/memory_allocator.h"

namespace qre {

struct MediaReceiverParams {
    virtual ~MediaReceiverParams() = default;
};

struct MediaBufferParams : MediaReceiverParams {
    size_t preferredInputSize = 0;   ///< The largest sample that the producer writes.
    int numberOfBuffers = 0;         ///< How many of that size the buffer must hold.
    size_t preferredOutputSize = 0;  ///< The most that the consumer reads at once.
    MemoryAllocator* allocator = nullptr;
};

/// The producer's side.
class MediaReceiver {
public:
    virtual ~MediaReceiver() = default;

    virtual Status Init(MediaReceiverParams* params) = 0;
    virtual Status Close() { return Status::Ok; }
    /// Points `in` at free room; `NoBufferSpace` while there is too little.
    virtual Status LockInputBuffer(MediaData* in) = 0;
    /// Queues what was written at the start of that room. Any `streamStatus` but `Ok` ends the stream.
    virtual Status UnLockInputBuffer(MediaData* in, Status streamStatus = Status::Ok) = 0;
    virtual Status Stop() = 0;
    virtual Status Reset() { return Status::Ok; }
};

/// Both sides.
class MediaBuffer : public MediaReceiver {
public:
    /// Settles the allocator: the parameters' or, without one, its own.
    Status Init(MediaReceiverParams* params) override;
    Status Close() override;
    /// Points `out` at the oldest sample; `NotEnoughData` while there is none, `EndOfStream` when none will come.
    virtual Status LockOutputBuffer(MediaData* out) = 0;
    /// Releases as much of that sample as `out` was advanced over.
    virtual Status UnLockOutputBuffer(MediaData* out) = 0;

protected:
    MemoryAllocator* Allocator() const { return allocator_; }

private:
    MemoryAllocator* allocator_ = nullptr;
    std::unique_ptr<MemoryAllocator> ownAllocator_;
};

}  // namespace qre
