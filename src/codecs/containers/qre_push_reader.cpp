/*
 * Hands bytes from a pushing thread to a reading one through a queue under a mutex. Each push and
 * the end of input wake the waiting reader.
 */
#include "codecs/containers/qre_push_reader.h"

#include <algorithm>

namespace dazud::codecs {

void QrePushReader::push(std::span<const uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    queue_.insert(queue_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
}

void QrePushReader::endInput() {
    const std::lock_guard lock(mutex_);
    endOfInput_ = true;
    changed_.notify_all();
}

qre::Status QrePushReader::PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) {
    std::unique_lock lock(mutex_);
    // The inner minimum keeps the unsigned difference from wrapping: with 10 bytes queued, offset
    // 4 leaves 6 and offset 20 leaves 0.
    const auto available = [&] { return queue_.size() - std::min(offset, queue_.size()); };
    changed_.wait(lock, [&] { return endOfInput_ || available() >= destination.size(); });
    count = std::min(destination.size(), available());
    std::copy_n(queue_.end() - static_cast<ptrdiff_t>(available()), count, destination.begin());
    // An empty request does not wait and can't fall short, so it reports the end flag itself.
    const bool ended = destination.empty() ? endOfInput_ : count < destination.size();
    return ended ? qre::Status::EndOfStream : qre::Status::Ok;
}

qre::Status QrePushReader::ReadData(std::span<uint8_t> destination, size_t& count) {
    const qre::Status status = PeekData(destination, count, 0);
    // Pushes between the two locks only append, so the first `count` bytes are still those copied.
    const std::lock_guard lock(mutex_);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(count));
    position_ += count;
    return status;
}

}  // namespace dazud::codecs
