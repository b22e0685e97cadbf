/*
 * Keeps the allocator that a codec works with, borrowed or its own, from the first successful
 * `Init` until `Close`.
 */
#include "core/base/base_codec.h"

namespace qre {

Status BaseCodec::Init(BaseCodecParams* params) {
    refusal_.clear();
    if (params == nullptr) return Status::NullArgument;
    if (allocator_ != nullptr) {
        // A repeated `Init` passes only with the same choice: null if the codec made its own
        // allocator, else the same pointer.
        const MemoryAllocator* borrowed = ownAllocator_ ? nullptr : allocator_;
        return params->allocator == borrowed ? Status::Ok : Status::InitFailed;
    }
    if (params->allocator == nullptr) ownAllocator_ = std::make_unique<DefaultMemoryAllocator>();
    allocator_ = ownAllocator_ ? ownAllocator_.get() : params->allocator;
    return Status::Ok;
}

Status BaseCodec::Close() {
    allocator_ = nullptr;
    ownAllocator_.reset();
    return Status::Ok;
}

Status BaseCodec::SetParams(BaseCodecParams* params) {
    return params == nullptr ? Status::NullArgument : Status::NotImplemented;
}

}  // namespace qre
