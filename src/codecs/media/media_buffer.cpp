/*
 * Manages one block of bytes and a window of data inside it, given by an offset and a size.
 * Writers extend the back through `append` or `commit`, and readers shorten the front through
 * `remove`. Whenever the block is swapped, `useStorage` resets the window too. Whether the block
 * is owned follows from `owned_` and `start_` together, so the two must change together.
 */
#include "codecs/media/media_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace dazud::codecs {
namespace {

constexpr std::align_val_t kStorageAlignment{64};

}  // namespace

void MediaBuffer::FreeStorage::operator()(uint8_t* storage) const {
    ::operator delete(storage, kStorageAlignment);
}

bool MediaBuffer::setData(int32_t offset, int32_t size) {
    // Comparing with a difference rather than a sum avoids overflow: with capacity 10 and offset
    // 6, a size of 4 passes and 5 fails.
    const bool inside = offset >= 0 && offset < capacity_ && size >= 0 && size <= capacity_ - offset;
    // The pair 0, 0 passes even without storage, which `clear` relies on.
    if (!inside && (offset != 0 || size != 0)) return false;
    offset_ = offset;
    size_ = size;
    return true;
}

bool MediaBuffer::commit(int32_t count) {
    if (count < 0 || count > freeLinearSpace()) return false;
    size_ += count;
    return true;
}

bool MediaBuffer::append(const uint8_t* source, int32_t count) {
    if (!source || count < 0) return false;
    if (count == 0) return true;

    if (count > freeSpace()) {
        if (external() || count > INT32_MAX - size_ || !alloc(size_ + count, true)) return false;
    } else if (count > freeLinearSpace()) {
        // The room is there, but part of it lies in front of the data. With capacity 10, offset 4
        // and size 4, 5 bytes exceed the 2 behind but fit the 6 in total.
        normalize();
    }
    std::memcpy(data() + size_, source, count);
    size_ += count;
    return true;
}

bool MediaBuffer::append(std::span<const uint8_t> source) {
    if (source.size() > INT32_MAX) return false;
    return source.empty() || append(source.data(), static_cast<int32_t>(source.size()));
}

void MediaBuffer::remove(int32_t count) {
    if (count >= size_) {
        clear();
    } else if (count > 0) {
        offset_ += count;
        size_ -= count;
    }
}

void MediaBuffer::normalize() {
    if (offset_ == 0) return;
    std::memmove(start_, data(), size_);
    offset_ = 0;
}

bool MediaBuffer::alloc(int32_t capacity, bool keepData) {
    if (capacity <= capacity_) return true;
    auto* storage = static_cast<uint8_t*>(::operator new(capacity, kStorageAlignment, std::nothrow));
    if (!storage) return false;

    const int32_t kept = keepData ? size_ : 0;
    std::copy_n(data(), kept, storage);
    // The old block is freed only after the copy, since `data()` still points into it until
    // `useStorage` runs. Attached memory is not in `owned_`, so it is left alone.
    owned_.reset(storage);
    useStorage(storage, capacity, kept);
    return true;
}

void MediaBuffer::free() {
    if (external()) return;
    owned_.reset();
    useStorage(nullptr, 0, 0);
}

bool MediaBuffer::attach(uint8_t* memory, int32_t capacity, bool filled) {
    if (!memory || capacity < 0) return false;
    owned_.reset();
    useStorage(memory, capacity, filled ? capacity : 0);
    return true;
}

uint8_t* MediaBuffer::detach() {
    if (!external()) return nullptr;
    uint8_t* memory = start_;
    useStorage(nullptr, 0, 0);
    return memory;
}

RefPtr<MediaBuffer> MediaBuffer::clone() const {
    auto copy = createMediaBuffer();
    if (external()) {
        copy->attach(start_, capacity_, false);
    } else if (!copy->append({start_, static_cast<size_t>(capacity_)})) {
        return nullptr;
    }
    // `append` made the whole storage data, so the window is set back to that of the source.
    copy->offset_ = offset_;
    copy->size_ = size_;
    return copy;
}

void MediaBuffer::useStorage(uint8_t* start, int32_t capacity, int32_t dataSize) {
    start_ = start;
    capacity_ = capacity;
    offset_ = 0;
    size_ = dataSize;
}

RefPtr<MediaBuffer> createMediaBuffer(int32_t capacity) {
    auto buffer = makeRef<MediaBuffer>();
    return buffer->alloc(capacity, false) ? buffer : nullptr;
}

RefPtr<MediaBuffer> createMediaBuffer(std::span<const uint8_t> bytes) {
    auto buffer = makeRef<MediaBuffer>();
    return buffer->append(bytes) ? buffer : nullptr;
}

}  // namespace dazud::codecs
