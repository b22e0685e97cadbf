/*
 * Passes samples of varying length from a producer to a consumer through a ring of bytes, with a
 * queue of entries that say where each sample lies. Locking the input lends the free run at the
 * write position, and unlocking it queues what was written. Locking the output shows the oldest
 * sample in place, and unlocking it removes the sample or trims it to what was not consumed. The
 * mutex guards each call, not the time between a lock and its unlock.
 */
#include "core/base/sample_buffer.h"

#include <algorithm>
#include <limits>

namespace qre {
namespace {

constexpr size_t kAlignment = 16;
constexpr int kMinBuffers = 3;

// The ring bytes that a sample takes: never none, so that a full ring differs from an empty one.
size_t Footprint(size_t size) {
    // Sizes 0 to 15 take 16 bytes and size 16 takes 32, so at least one byte is always spare.
    return (size / kAlignment + 1) * kAlignment;
}

}  // namespace

SampleBuffer::~SampleBuffer() {
    (void)SampleBuffer::Close();
}

Status SampleBuffer::Init(MediaReceiverParams* params) {
    const auto* sizes = DynamicCast<MediaBufferParams>(params);
    if (sizes == nullptr) return Status::NullArgument;
    if (sizes->numberOfBuffers <= 0 || sizes->preferredInputSize == 0) return Status::InitFailed;
    if (const Status status = Close(); Failed(status)) return status;
    if (const Status status = MediaBuffer::Init(params); Failed(status)) return status;

    const size_t sampleSize = std::max(sizes->preferredInputSize, sizes->preferredOutputSize);
    if (sampleSize > std::numeric_limits<uint32_t>::max()) return Status::InvalidStream;
    // Footprints are multiples of the alignment, and so is the ring's size. Room relies on this to
    // stay a multiple too.
    const size_t ringSize = std::max(sizes->numberOfBuffers, kMinBuffers) * Footprint(sampleSize);
    if (Failed(Allocator()->Alloc(&memoryId_, ringSize, kAlignment))) return Status::InvalidStream;
    uint8_t* memory = Allocator()->Lock(memoryId_);
    if (memory == nullptr) return Status::InvalidStream;

    ring_ = {memory, ringSize};
    inputSize_ = sizes->preferredInputSize;
    return Reset();
}

Status SampleBuffer::Close() {
    if (memoryId_ != 0) (void)Allocator()->DeallocateMem(memoryId_);
    memoryId_ = 0;
    ring_ = {};
    samples_.clear();
    return MediaBuffer::Close();
}

Status SampleBuffer::Reset() {
    std::scoped_lock lock(mutex_);
    samples_.clear();
    writeOffset_ = 0;
    endOfStream_ = endOfStreamSampleOut_ = false;
    return Status::Ok;
}

Status SampleBuffer::SyncState() {
    std::scoped_lock lock(mutex_);
    return Status::Ok;
}

// The ring bytes, from the write position on, that a new sample may take.
size_t SampleBuffer::Room() const {
    // A partly consumed sample starts inside a block, so its offset is rounded down: at 37 the
    // limit is 32. If the write position equals the limit, the ring is full.
    const size_t limit = Wrapped() ? samples_.front().offset / kAlignment * kAlignment : ring_.size();
    return limit - writeOffset_;
}

Status SampleBuffer::LockInputBuffer(MediaData* in) {
    std::scoped_lock lock(mutex_);
    if (in == nullptr) return Status::NullArgument;
    if (ring_.empty()) return Status::NotInitialized;

    // When the tail is too short, writing starts again at the front and the tail stays unused for
    // this round. The second check then measures the room before the oldest sample.
    if (Room() < Footprint(inputSize_) && !Wrapped()) writeOffset_ = 0;
    if (Room() < Footprint(inputSize_)) return Status::NoBufferSpace;
    // One byte less than the room, so that a full write still fits: 63 bytes have a footprint of
    // 64, but 64 bytes would need 80.
    return in->SetBufferPointer(&ring_[writeOffset_], Room() - 1);
}

Status SampleBuffer::UnLockInputBuffer(MediaData* in, Status streamStatus) {
    std::scoped_lock lock(mutex_);
    // Set before the null check, so a producer can end the stream without handing over a sample. A
    // status with a mere remark ends it as well.
    if (streamStatus != Status::Ok) endOfStream_ = true;
    if (in == nullptr) return Status::NullArgument;
    if (ring_.empty()) return Status::NotInitialized;
    if (Room() < inputSize_) return Status::NoBufferSpace;
    if (Footprint(in->GetDataSize()) > Room()) return Status::NotInitialized;

    samples_.push_back({writeOffset_, in->GetDataSize(), in->GetStartTime(), in->GetEndTime(), in->frameType});
    writeOffset_ += Footprint(in->GetDataSize());
    return Status::Ok;
}

Status SampleBuffer::LockOutputBuffer(MediaData* out) {
    std::scoped_lock lock(mutex_);
    if (out == nullptr) return Status::NullArgument;
    if (ring_.empty()) return Status::NotInitialized;

    if (endOfStream_) {
        // Ends when the previous sample was never unlocked, or when no queued sample holds a byte,
        // which includes an empty queue.
        if (endOfStreamSampleOut_ || std::ranges::none_of(samples_, &Sample::size)) {
            samples_.clear();
            return Status::EndOfStream;
        }
        endOfStreamSampleOut_ = true;
    }
    if (samples_.empty()) return Status::NotEnoughData;

    const Sample& sample = samples_.front();
    out->SetData(ring_.subspan(sample.offset, sample.size));
    out->SetTime(sample.startTime, sample.endTime);
    out->frameType = sample.frameType;
    return Status::Ok;
}

Status SampleBuffer::UnLockOutputBuffer(MediaData* out) {
    std::scoped_lock lock(mutex_);
    if (out == nullptr) return Status::NullArgument;
    endOfStreamSampleOut_ = false;
    if (samples_.empty()) return Status::NotInitialized;

    Sample& sample = samples_.front();
    // What the consumer left as data is kept. With a buffer of 100 bytes and 60 left, 40 are used,
    // and the sample moves on by 40 and keeps 60.
    const size_t used = out->GetBufferSize() - out->GetDataSize();
    if (used > sample.size) return Status::NotInitialized;
    // An empty sample is removed here too, since 0 equals 0. If nothing was used of a longer one,
    // it is offered again unchanged.
    if (used == sample.size) {
        samples_.pop_front();
    } else if (used > 0) {
        sample.offset += used;
        sample.size -= used;
        sample.startTime = out->GetStartTime();
    }
    return Status::Ok;
}

}  // namespace qre
