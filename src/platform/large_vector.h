// A vector for megabytes that are read all over, such as reference pictures: it asks the system for huge pages.
#pragma once

#include <cstddef>
#include <vector>

namespace platform {

/// Memory that starts on a cache line at least. Throws `std::bad_alloc`.
void* AllocateLarge(size_t bytes);
void FreeLarge(void* memory, size_t bytes);

template <class T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class Other>
    explicit LargeAllocator(const LargeAllocator<Other>&) {}

    T* allocate(size_t count) { return static_cast<T*>(AllocateLarge(count * sizeof(T))); }
    void deallocate(T* memory, size_t count) { FreeLarge(memory, count * sizeof(T)); }
    bool operator==(const LargeAllocator&) const = default;
};

template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace platform
