/*
 * Hands out aligned blocks by id and recycles their memory. A block with id 0 is free. `Free` on a
 * locked block only marks it as released, which bars new locks, and the last `Unlock` then makes
 * it free. Memory goes back to the system when a block is replaced by a larger one or the list is
 * cleared.
 */
#include "core/base/memory_allocator.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace qre {
namespace {

constexpr size_t kMaxAlignment = size_t{1} << 21;
constexpr size_t kMaxCapacity = std::numeric_limits<int32_t>::max();

size_t Padding(const uint8_t* memory, size_t alignment) {
    // The bytes up to the next multiple of `alignment`, which must be a power of two: an address
    // ending in hexadecimal 03 needs 13 to reach a multiple of 16.
    return -reinterpret_cast<uintptr_t>(memory) & (alignment - 1);
}

}  // namespace

void DefaultMemoryAllocator::Close() {
    std::scoped_lock lock(mutex_);
    blocks_.clear();
}

Status DefaultMemoryAllocator::Alloc(MemID* id, size_t size, size_t alignment) {
    if (id == nullptr) return Status::NullArgument;
    *id = 0;
    if (size == 0 || !std::has_single_bit(alignment) || alignment > kMaxAlignment) return Status::InvalidParameter;
    // Subtracting keeps the test from overflowing, as `size + alignment` could; `alignment` is
    // already known to be far below the limit.
    if (size > kMaxCapacity - alignment) return Status::OutOfMemory;

    std::scoped_lock lock(mutex_);
    try {
        Block& block = FreeBlockFor(size, alignment);
        block.address = block.memory.get() + Padding(block.memory.get(), alignment);
        block.lockCount = 0;
        block.released = false;
        *id = block.id = ++lastId_;
        return Status::Ok;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

// The caller holds the mutex. The first free block that fits is taken; failing that, a free one
// that is too small gets new memory, so the list grows only when no block is free.
DefaultMemoryAllocator::Block& DefaultMemoryAllocator::FreeBlockFor(size_t size, size_t alignment) {
    Block* tooSmall = nullptr;
    for (Block& block : blocks_) {
        if (block.id != 0) continue;
        if (Padding(block.memory.get(), alignment) + size <= block.capacity) return block;
        tooSmall = &block;
    }
    Block& block = tooSmall != nullptr ? *tooSmall : blocks_.emplace_back();
    // Padding is at most `alignment - 1`, so this size always suffices. If it throws, the block
    // keeps its old memory and capacity and remains free.
    block.memory = std::make_unique_for_overwrite<uint8_t[]>(size + alignment);
    block.capacity = size + alignment;
    return block;
}

DefaultMemoryAllocator::Block* DefaultMemoryAllocator::Find(MemID id) {
    const auto block = std::ranges::find(blocks_, id, &Block::id);
    // Id 0 is shared by all free blocks and so names none.
    return id == 0 || block == blocks_.end() ? nullptr : &*block;
}

uint8_t* DefaultMemoryAllocator::Lock(MemID id) {
    std::scoped_lock lock(mutex_);
    Block* block = Find(id);
    if (block == nullptr || block->released) return nullptr;
    ++block->lockCount;
    return block->address;
}

Status DefaultMemoryAllocator::Unlock(MemID id) {
    std::scoped_lock lock(mutex_);
    Block* block = Find(id);
    if (block == nullptr || block->lockCount == 0) return Status::Failed;
    if (--block->lockCount == 0 && block->released) block->id = 0;
    return Status::Ok;
}

Status DefaultMemoryAllocator::Free(MemID id) {
    std::scoped_lock lock(mutex_);
    Block* block = Find(id);
    if (block == nullptr || block->released) return Status::Failed;
    block->released = true;
    if (block->lockCount == 0) block->id = 0;
    return Status::Ok;
}

// Frees at once, even a locked block, so pointers from `Lock` must no longer be in use: the next
// `Alloc` may hand out the same memory. An unknown id other than 0 still gives `Ok`.
Status DefaultMemoryAllocator::DeallocateMem(MemID id) {
    if (id == 0) return Status::Failed;
    std::scoped_lock lock(mutex_);
    if (Block* block = Find(id)) block->id = 0;
    return Status::Ok;
}

}  // namespace qre
