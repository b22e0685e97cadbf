// The bytes of a sample.
#pragma once

#include <memory>
#include <span>

#include <kestrune/cxx/reference.h>

namespace dazud::codecs {

/// Storage, owned or attached, with a window of data in it. Producers add at the back of the window and consumers
/// remove from its front, so that neither moves bytes. Owned storage is aligned to 64 bytes.
class MediaBuffer final : public ReferenceImp<> {
public:
    uint8_t* start() const { return start_; }
    int32_t capacity() const { return capacity_; }
    /// True when the storage is attached: it belongs to somebody else.
    bool external() const { return start_ && !owned_; }

    uint8_t* data() const { return start_ + offset_; }
    int32_t dataOffset() const { return offset_; }
    int32_t dataSize() const { return size_; }
    /// The room behind the data.
    int32_t freeLinearSpace() const { return capacity_ - offset_ - size_; }
    /// The room that there would be after `normalize`.
    int32_t freeSpace() const { return capacity_ - size_; }

    /// The data, and the room behind it.
    std::span<uint8_t> bytes() const { return {data(), static_cast<size_t>(size_)}; }
    std::span<uint8_t> freeBytes() const { return {data() + size_, static_cast<size_t>(freeLinearSpace())}; }

    /// Sets the window. Unless both values are 0, it must start before the end of the storage and lie within it.
    bool setData(int32_t offset, int32_t size);
    /// Adds to the data `count` bytes that were written into `freeBytes`. False when there are not that many.
    bool commit(int32_t count);
    /// Copies bytes behind the data. Owned storage grows to exactly the size needed; attached storage cannot.
    bool append(const uint8_t* source, int32_t count);
    bool append(std::span<const uint8_t> source);
    /// Drops bytes from the front; a negative count does nothing. An emptied window returns to the start.
    void remove(int32_t count);
    void clear() { setData(0, 0); }
    /// Moves the data to the start of the storage.
    void normalize();

    /// Makes the capacity at least `capacity`. If that takes new storage, the data is dropped unless `keepData`.
    bool alloc(int32_t capacity, bool keepData);
    /// Frees owned storage; leaves attached storage as it is.
    void free();
    /// Uses the caller's memory as storage, all of it data when `filled`. It is never freed here.
    bool attach(uint8_t* memory, int32_t capacity, bool filled);
    /// Lets go of attached storage and returns it; null, and no change, for owned storage.
    uint8_t* detach();

    /// Copies owned storage whole, and shares attached storage. Null when memory runs out.
    RefPtr<MediaBuffer> clone() const;

private:
    struct FreeStorage {
        void operator()(uint8_t* storage) const;
    };

    void useStorage(uint8_t* start, int32_t capacity, int32_t dataSize);

    std::unique_ptr<uint8_t, FreeStorage> owned_;
    uint8_t* start_ = nullptr;
    int32_t capacity_ = 0;
    int32_t offset_ = 0;
    int32_t size_ = 0;
};

/// An empty buffer, with storage when `capacity` is positive. Null when that cannot be allocated.
RefPtr<MediaBuffer> createMediaBuffer(int32_t capacity = 0);

/// A buffer that holds a copy of `bytes`. Null when that cannot be allocated.
RefPtr<MediaBuffer> createMediaBuffer(std::span<const uint8_t> bytes);

}  // namespace dazud::codecs
