// A vector whose elements start on a cache line, for sample planes and coefficient blocks.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace platform {

inline constexpr size_t kCacheLineSize = 64;

template <class T>
struct AlignedAllocator {
    using value_type = T;

    AlignedAllocator() = default;
    template <class Other>
    explicit AlignedAllocator(const AlignedAllocator<Other>&) {}

    T* allocate(size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), std::align_val_t{kCacheLineSize}));
    }
    void deallocate(T* memory, size_t) { ::operator delete(memory, std::align_val_t{kCacheLineSize}); }
    bool operator==(const AlignedAllocator&) const = default;
};

template <class T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

}  // namespace platform
