#include "foundation/io/memory_stream.h"

#include <algorithm>

#include "foundation/exceptions.h"

namespace dazud::io {
namespace {

constexpr int64_t kSmallestGrowth = 256;

}  // namespace

MemoryStream::MemoryStream(int32_t capacity) : expandable_(true) {
    if (capacity < 0) throw ArgumentOutOfRangeException(u"capacity");
    setCapacity(capacity);
}

MemoryStream::MemoryStream(uint8_t* buffer, int32_t count, bool writable) : length_(count), writable_(writable) {
    if (!buffer) throw ArgumentNullException(u"buffer");
    if (count < 0) throw ArgumentOutOfRangeException(u"index or count is less than 0.");
    memory_ = std::span(buffer, count);
}

int64_t MemoryStream::length() const {
    requireOpen();
    return length_;
}

void MemoryStream::setLength(int64_t length) {
    if (!expandable_ && length > std::ssize(memory_))
        throw NotSupportedException(u"Expanding this MemoryStream is not supported");
    requireOpen();
    if (!writable_) throw NotSupportedException(u"Cannot write to this MemoryStream");
    if (length < 0) throw ArgumentOutOfRangeException();

    growToHold(length);
    if (length < length_) std::fill(memory_.begin() + length, memory_.begin() + length_, 0);
    length_ = length;
    position_ = std::min(position_, length);
}

int64_t MemoryStream::position() const {
    requireOpen();
    return position_;
}

void MemoryStream::setPosition(int64_t position) {
    requireOpen();
    if (position < 0) throw ArgumentOutOfRangeException(u"value", u"Position cannot be negative");
    if (position > INT32_MAX) {
        throw ArgumentOutOfRangeException(u"value", u"Position must be non-negative and less than 2^31 - 1 - origin");
    }
    position_ = position;
}

int64_t MemoryStream::seek(int64_t offset, SeekOrigin origin) {
    requireOpen();
    const int64_t target = seekTarget(offset, origin);
    if (target > INT32_MAX) throw ArgumentOutOfRangeException(u"Offset out of range. ");
    if (target < 0) throw IOException(u"Attempted to seek before start of MemoryStream.");
    position_ = target;
    return target;
}

int32_t MemoryStream::read(uint8_t* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(u"buffer");
    if (offset < 0 || count < 0) throw ArgumentOutOfRangeException(u"offset or count less than zero.");
    if (position_ >= length_) return 0;

    count = static_cast<int32_t>(std::min<int64_t>(count, length_ - position_));
    std::copy_n(memory_.begin() + position_, count, buffer + offset);
    position_ += count;
    return count;
}

void MemoryStream::write(const uint8_t* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!writable_) throw NotSupportedException(u"Cannot write to this stream.");
    if (!buffer) throw ArgumentNullException(u"buffer");
    if (offset < 0 || count < 0) throw ArgumentOutOfRangeException();

    growToHold(position_ + count);
    std::copy_n(buffer + offset, count, memory_.begin() + position_);
    position_ += count;
    length_ = std::max(length_, position_);
}

void MemoryStream::close() {
    owned_ = std::vector<uint8_t>();
    memory_ = {};
    expandable_ = false;
    closed_ = true;
}

int32_t MemoryStream::capacity() const {
    requireOpen();
    return static_cast<int32_t>(memory_.size());
}

void MemoryStream::setCapacity(int32_t capacity) {
    if (capacity == this->capacity()) return;
    if (!expandable_) throw NotSupportedException(u"Cannot expand this MemoryStream");
    if (capacity < length_) {
        throw ArgumentOutOfRangeException(u"newCapacity",
                                          u"New capacity cannot be negative or less than the current capacity.");
    }
    owned_.resize(capacity);
    memory_ = owned_;
}

void MemoryStream::requireOpen() const {
    if (closed_) throw ObjectDisposedException(u"MemoryStream");
}

void MemoryStream::growToHold(int64_t end) {
    if (end <= capacity()) return;
    if (end > INT32_MAX) throw ArgumentOutOfRangeException();
    const int64_t wanted = std::max({end, kSmallestGrowth, 2 * std::ssize(memory_)});
    setCapacity(static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX)));
}

}  // namespace dazud::io
