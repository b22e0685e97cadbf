/*
 * Gives a parser a view of the bytes ahead in a stream, reading blocks only when the bytes held do
 * not suffice. The unread bytes lie between next_ and held_; peek extends them, skip shortens
 * them, and seek moves within the buffer where it can.
 */
#include "codecs/byte_window.h"

#include <algorithm>

namespace dazud::codecs {
namespace {

constexpr int32_t kBlockSize = 64 * 1024;

}  // namespace

ByteWindow::ByteWindow(RefPtr<Stream> stream, int64_t end)
    : stream_(std::move(stream)), end_(end), bufferStart_(std::max<int64_t>(stream_->position(), 0)) {}

std::span<const uint8_t> ByteWindow::peek(size_t count) {
    while (held_ - next_ < count && !exhausted_) readBlock();
    return std::span(buffer_).first(held_).subspan(next_);
}

void ByteWindow::readBlock() {
    // Waiting until half is consumed means a move never copies more bytes than were consumed.
    if (next_ > 0 && next_ >= held_ / 2) {
        std::copy(buffer_.data() + next_, buffer_.data() + held_, buffer_.data());
        // position() depends on next_, so this must come before next_ is zeroed.
        bufferStart_ = position();
        held_ -= std::exchange(next_, 0);
    }
    // At or past the end this is 0, which exhausts the window without counting as a failure.
    const auto wanted =
        static_cast<int32_t>(std::clamp<int64_t>(end_ - bufferStart_ - static_cast<int64_t>(held_), 0, kBlockSize));
    buffer_.resize(std::max(buffer_.size(), held_ + wanted));
    int32_t count = 0;
    failed_ = wanted > 0 && (!stream_->read(&buffer_[held_], wanted, &count) || count < 0 || count > wanted);
    exhausted_ = failed_ || count == 0;
    if (!exhausted_) held_ += count;
}

void ByteWindow::skipZeros(size_t kept) {
    for (;;) {
        const std::span<const uint8_t> bytes = peek(kBlockSize);
        const auto other = std::ranges::find_if(bytes, [](uint8_t byte) { return byte != 0; });
        const auto zeros = static_cast<size_t>(other - bytes.begin());
        if (other != bytes.end()) {
            skip(zeros - std::min(zeros, kept));
            return;
        }
        // A run that reaches past the bytes at hand keeps its last ones until what follows them is known.
        if (zeros <= kept) return;
        // With kept at 3 and ten zeros held, seven go, and a fourth byte is then requested.
        skip(zeros - kept);
        if (peek(kept + 1).size() <= kept) return;
    }
}

bool ByteWindow::seek(int64_t position) {
    // After a failure only a real seek will do, since that clears the flags.
    if (!failed_ && position >= bufferStart_ && position <= bufferStart_ + static_cast<int64_t>(held_)) {
        next_ = position - bufferStart_;
        return true;
    }
    if (!stream_->seek(position)) return false;
    bufferStart_ = position;
    held_ = next_ = 0;
    exhausted_ = failed_ = false;
    return true;
}

}  // namespace dazud::codecs
