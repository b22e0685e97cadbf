/*
 * Settles which allocator a buffer uses; the queueing itself is left to derived classes.
 */
#include "core/base/media_buffer.h"

namespace qre {

Status MediaBuffer::Init(MediaReceiverParams* params) {
    const auto* bufferParams = DynamicCast<MediaBufferParams>(params);
    if (bufferParams == nullptr) return Status::NullArgument;
    // Unlike a codec's, a repeated `Init` simply replaces the earlier choice of allocator.
    ownAllocator_ = bufferParams->allocator == nullptr ? std::make_unique<DefaultMemoryAllocator>() : nullptr;
    allocator_ = ownAllocator_ ? ownAllocator_.get() : bufferParams->allocator;
    return Status::Ok;
}

Status MediaBuffer::Close() {
    allocator_ = nullptr;
    ownAllocator_.reset();
    return Status::Ok;
}

}  // namespace qre
