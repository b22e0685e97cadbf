#include "foundation/streams/push_stream.h"

#include <algorithm>

namespace dazud {

bool PushStream::open() {
    const std::lock_guard lock(mutex_);
    bytes_.clear();
    position_ = 0;
    ended_ = false;
    return true;
}

bool PushStream::read(void* buffer, int32_t count, int32_t* bytesRead) {
    if (count < 0) return false;
    std::unique_lock lock(mutex_);
    dataArrived_.wait(lock, [&] { return std::ssize(bytes_) >= count || ended_; });

    count = static_cast<int32_t>(std::min<int64_t>(count, std::ssize(bytes_)));
    std::copy_n(bytes_.begin(), count, static_cast<uint8_t*>(buffer));
    bytes_.erase(bytes_.begin(), bytes_.begin() + count);
    position_ += count;
    if (bytesRead) *bytesRead = count;
    return true;
}

bool PushStream::write(const void* buffer, int32_t count) {
    if (count < 0) return false;
    const auto* source = static_cast<const uint8_t*>(buffer);
    const std::lock_guard lock(mutex_);
    bytes_.insert(bytes_.end(), source, source + count);
    dataArrived_.notify_one();
    return true;
}

int64_t PushStream::position() {
    const std::lock_guard lock(mutex_);
    return position_;
}

void PushStream::setEndOfStream() {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    dataArrived_.notify_one();
}

bool PushStream::isEndOfStream() {
    const std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace dazud
