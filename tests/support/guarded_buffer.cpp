/*
 * Maps whole pages with no access, then opens all but the first and last, and places the buffer
 * against one of those two.
 */
#include "support/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace test {

GuardedBuffer::GuardedBuffer(size_t size, Edge edge) {
    const size_t page = sysconf(_SC_PAGESIZE);
    // Always at least one page, even for size 0; with 4096-byte pages, 4096 bytes take two.
    const size_t inner = (size / page + 1) * page;
    void* memory = mmap(nullptr, inner + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();

    mapping_ = {static_cast<uint8_t*>(memory), inner + 2 * page};
    const auto usable = mapping_.subspan(page, inner);
    mprotect(usable.data(), usable.size(), PROT_READ | PROT_WRITE);
    bytes_ = edge == Edge::Start ? usable.first(size) : usable.last(size);
}

GuardedBuffer::~GuardedBuffer() {
    munmap(mapping_.data(), mapping_.size());
}

}  // namespace test
