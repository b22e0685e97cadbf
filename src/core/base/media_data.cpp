/*
 * Manages a window, `data_`, inside a buffer, `buffer_`, that is either owned or borrowed. Changes
 * of buffer go through `Borrow`, directly or by way of `Close`, which frees owned memory that is
 * no longer referred to. Producers extend the window's end with `Append` or `SetDataSize`, and
 * consumers move its start. The window must stay within the buffer, because `DataOffset` and
 * `FreeSpace` are computed from the two pointers.
 */
#include "core/base/media_data.h"

#include <algorithm>
#include <new>

namespace qre {

MediaData::MediaData(size_t size) {
    if (Failed(Alloc(size))) throw std::bad_alloc();
}

MediaData::MediaData(std::span<const uint8_t> bytes) {
    SetData(bytes);
}

MediaData::MediaData(const MediaData& other) {
    *this = other;
}

MediaData& MediaData::operator=(const MediaData& other) {
    if (this == &other) return *this;
    Borrow(other.buffer_, other.data_);
    SetTime(other.startTime_, other.endTime_);
    frameType = other.frameType;
    invalid = other.invalid;
    notRandomAccess = other.notRandomAccess;
    endsStream = other.endsStream;
    flags = other.flags;
    return *this;
}

void MediaData::Borrow(std::span<uint8_t> buffer, std::span<uint8_t> data) {
    // Owned memory survives if the new buffer starts at the same address, as when a borrowed copy
    // is assigned back to its owner.
    if (buffer.data() != owned_.get()) owned_.reset();
    buffer_ = buffer;
    data_ = data;
    frameType = FrameType::None;
}

void MediaData::Close() {
    Borrow({}, {});
}

Status MediaData::Alloc(size_t size) {
    // The old buffer goes first, so a failed allocation leaves none at all.
    Close();
    if (size == 0) return Status::Ok;
    try {
        owned_ = std::make_unique<uint8_t[]>(size);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    buffer_ = {owned_.get(), size};
    // An empty window still points into the buffer; a null pointer is how `MoveDataTo` recognizes
    // that there is no buffer.
    data_ = buffer_.first(0);
    return Status::Ok;
}

Status MediaData::SetBufferPointer(uint8_t* buffer, size_t size) {
    Borrow({buffer, size}, {buffer, size_t{0}});
    return Status::Ok;
}

void MediaData::SetData(std::span<const uint8_t> bytes) {
    // The cast only suits the type of the spans. As the window fills the buffer, `FreeSpace` is
    // empty and `Append` has no room to write.
    const std::span buffer(const_cast<uint8_t*>(bytes.data()), bytes.size());
    Borrow(buffer, buffer);
}

void MediaData::Reset() {
    data_ = buffer_.first(0);
    SetTime(kUnknownTime, kUnknownTime);
    frameType = FrameType::None;
    invalid = false;
    notRandomAccess = false;
    endsStream = false;
    flags = 0;
}

Status MediaData::SetDataSize(size_t size) {
    if (buffer_.data() == nullptr) return Status::NullArgument;
    // Counts from the window's start: in a buffer of 100 bytes with the window at 30, up to 70 are
    // allowed.
    if (size > buffer_.size() - DataOffset()) return Status::NotInitialized;
    data_ = {data_.data(), size};
    return Status::Ok;
}

Status MediaData::MoveDataPointer(ptrdiff_t offset) {
    // With the window at 30 and 20 bytes long, offsets from -30 to 20 pass.
    if (offset > std::ssize(data_) || offset < -static_cast<ptrdiff_t>(DataOffset())) return Status::NotInitialized;
    data_ = {data_.data() + offset, data_.size() - offset};
    return Status::Ok;
}

void MediaData::Consume(size_t count) {
    data_ = data_.subspan(std::min(count, data_.size()));
}

Status MediaData::Append(std::span<const uint8_t> bytes) {
    if (bytes.size() > FreeSpace().size()) return Status::NoBufferSpace;
    std::ranges::copy(bytes, FreeSpace().begin());
    data_ = {data_.data(), data_.size() + bytes.size()};
    return Status::Ok;
}

Status MediaData::MoveDataTo(MediaData* destination) {
    if (data_.data() == nullptr) return Status::NotInitialized;
    if (destination == nullptr || destination->data_.data() == nullptr) return Status::NullArgument;

    const auto moved = data_.first(std::min(data_.size(), destination->FreeSpace().size()));
    // `moved` still points at the bytes, since consuming only advances the window. It was cut to
    // the free space, so the final `Append` has room for it.
    Consume(moved.size());
    destination->SetTime(startTime_, endTime_);
    destination->frameType = frameType;
    destination->invalid = invalid;
    destination->notRandomAccess = notRandomAccess;
    return destination->Append(moved);
}

void MediaData::GetTime(double& start, double& end) const {
    start = startTime_;
    end = endTime_;
}

void MediaData::SetTime(double start, double end) {
    startTime_ = start;
    endTime_ = end;
}

}  // namespace qre
