/*
 * Allocates blocks aligned to a cache line or, from 2 MiB up, to a huge page.
 */
#include "platform/large_vector.h"

#include <sys/mman.h>

#include <new>

#include "platform/aligned_vector.h"

namespace platform {
namespace {

constexpr size_t kHugePageSize = 2 << 20;

size_t AlignmentFor(size_t bytes) {
    return bytes >= kHugePageSize ? kHugePageSize : kCacheLineSize;
}

}  // namespace

void* AllocateLarge(size_t bytes) {
    const size_t alignment = AlignmentFor(bytes);
    // 3 MiB becomes 4 MiB, so the advice below covers whole huge pages that belong to this block
    // alone.
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* memory = ::operator new(rounded, std::align_val_t{alignment});
    if (alignment == kHugePageSize) madvise(memory, rounded, MADV_HUGEPAGE);  // Only advice, so it may fail.
    return memory;
}

// `bytes` must be the size that was allocated, as the alignment is worked out from it again.
void FreeLarge(void* memory, size_t bytes) {
    ::operator delete(memory, std::align_val_t{AlignmentFor(bytes)});
}

}  // namespace platform
