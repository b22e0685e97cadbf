// The interface through which every codec and picture filter of the core is driven.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/base/media_data.h"
#include "core/base/memory_allocator.h"
#include "core/base/status.h"

namespace qre {

/// A plain value that the caller owns. A codec keeps no pointer into it.
struct BaseCodecParams {
    virtual ~BaseCodecParams() = default;

    MediaData* initialData = nullptr;      ///< Stream headers or first input, which `Init` may consume.
    MemoryAllocator* allocator = nullptr;  ///< Must outlive the codec; null lets it make its own.
    size_t suggestedInputSize = 0;         ///< Bytes for one call, from `GetInfo`.
    size_t suggestedOutputSize = 0;
    int numThreads = 0;  ///< 0: one for each processor.
    int profile = 0;
    int level = 0;
};

/// The order of calls: `Init`, then `GetFrame` and the others at will, then `Close`, after which `Init` may come again.
/// One thread at a time uses a codec. An argument of the wrong class counts as null.
class BaseCodec {
public:
    BaseCodec() = default;
    BaseCodec(const BaseCodec&) = delete;
    BaseCodec& operator=(const BaseCodec&) = delete;
    virtual ~BaseCodec() = default;

    /// Settles the allocator, so every override calls it first. `InitFailed` if the parameters would change it.
    virtual Status Init(BaseCodecParams* params);
    /// Codes at most one frame, advancing `in` over what it used. `NotEnoughData` asks for more input. A null `in`
    /// drains the codec, until `EndOfStream` or `NotEnoughData`.
    virtual Status GetFrame(MediaData* in, MediaData* out) = 0;
    virtual Status GetInfo(BaseCodecParams* params) = 0;
    virtual Status Close();
    /// Drops what is buffered, as after a seek.
    virtual Status Reset() = 0;
    /// Changes parameters after `Init`; `NotImplemented` unless the codec can.
    virtual Status SetParams(BaseCodecParams* params);

    /// Why `Init` last refused its parameters, or a decoder its stream, in English: the value refused and the values
    /// taken, or the header or field found wrong and in which frame. Empty when it gave no reason.
    const std::string& Refusal() const { return refusal_; }
    /// `Refusal`, which is then forgotten, so that it cannot explain a later failure.
    std::string TakeRefusal() { return std::exchange(refusal_, {}); }

protected:
    /// Null before `Init`.
    MemoryAllocator* Allocator() const { return allocator_; }
    /// Keeps `reason` for `Refusal` and returns `status`, for `Init` or `GetFrame` to return.
    Status Refuse(Status status, std::string reason) {
        refusal_ = std::move(reason);
        return status;
    }

private:
    std::string refusal_;
    MemoryAllocator* allocator_ = nullptr;
    std::unique_ptr<MemoryAllocator> ownAllocator_;
};

}  // namespace qre
