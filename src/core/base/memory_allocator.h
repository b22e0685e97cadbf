// Working memory by identifier. Freed blocks stay with the allocator and serve later requests that fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/status.h"

namespace qre {

/// Names a block; 0 names none.
using MemID = uint32_t;

/// `Alloc`, then `Lock` and `Unlock` around each use, then `Free`. Any thread may call any operation.
class MemoryAllocator {
public:
    virtual ~MemoryAllocator() = default;

    /// Ends every block.
    virtual void Close() = 0;
    /// `alignment` is a power of two of at most 2^21, and `size` + `alignment` less than 2 GiB.
    virtual Status Alloc(MemID* id, size_t size, size_t alignment) = 0;
    /// The block's address; null for an unknown or freed block.
    virtual uint8_t* Lock(MemID id) = 0;
    virtual Status Unlock(MemID id) = 0;
    /// Ends the block, as soon as it is no longer locked.
    virtual Status Free(MemID id) = 0;
    /// Ends the block at once.
    virtual Status DeallocateMem(MemID id) = 0;
};

class DefaultMemoryAllocator : public MemoryAllocator {
public:
    void Close() override;
    Status Alloc(MemID* id, size_t size, size_t alignment) override;
    uint8_t* Lock(MemID id) override;
    Status Unlock(MemID id) override;
    Status Free(MemID id) override;
    Status DeallocateMem(MemID id) override;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> memory;
        size_t capacity = 0;
        uint8_t* address = nullptr;  // Aligned for the present user.
        MemID id = 0;                // 0 while the block is free.
        int lockCount = 0;
        bool released = false;
    };

    Block& FreeBlockFor(size_t size, size_t alignment);
    Block* Find(MemID id);

    std::mutex mutex_;
    std::vector<Block> blocks_;
    MemID lastId_ = 0;
};

}  // namespace qre
