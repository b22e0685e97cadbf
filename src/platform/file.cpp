/*
 * Reads and writes a file through buffers of its own, and keeps the position itself instead of in
 * the descriptor. buffer_ holds either bytes read ahead or, when dirty_ is set, writes not yet
 * passed on; aside_ keeps a second place that was read, so that reading can alternate between two.
 * Reads flush pending writes first, and a write after a read discards both read buffers. A pipe
 * has no position to return to, and is read and written in order.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "platform/system_error.h"

namespace platform {
namespace {

constexpr mode_t kPermissionsBeforeUmask = 0666;

/// Repeats a system call that a signal has interrupted.
template <class Call>
auto Uninterrupted(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

int OpenFlags(const File::Options& options) {
    const int access = !options.write ? O_RDONLY : options.read ? O_RDWR : O_WRONLY;
    return access | O_CLOEXEC | (options.create ? O_CREAT : 0) | (options.exclusive ? O_EXCL : 0) |
           (options.truncate ? O_TRUNC : 0);
}

}  // namespace

File::File(const std::string& path, Options options) {
    descriptor_ = Uninterrupted([&] { return open(path.c_str(), OpenFlags(options), kPermissionsBeforeUmask); });
    if (descriptor_ < 0) ThrowErrno();
    struct stat status{};
    const bool known = fstat(descriptor_, &status) == 0;
    // A directory opens for reading here, and would fail only at the first read, as if it were a file.
    if (known && S_ISDIR(status.st_mode)) {
        // The destructor does not run when a constructor throws, so the descriptor must be closed
        // here.
        close(std::exchange(descriptor_, -1));
        throw std::system_error(EISDIR, std::generic_category());
    }
    seekable_ = known && S_ISREG(status.st_mode);
}

File::~File() {
    try {
        Close();
    } catch (const std::system_error&) {
        // Whoever cared has called Close.
    }
}

int64_t File::Size() const {
    struct stat status{};
    if (fstat(descriptor_, &status) != 0) ThrowErrno();
    // Held writes can reach past the end on disk: 100 bytes there and 30 held from 90 give 120.
    return std::max<int64_t>(status.st_size, dirty_ ? BufferEnd() : 0);
}

void File::Resize(int64_t size) {
    // Held bytes must reach the file before the cut, or a later flush would bring them back.
    EmptyBuffer();
    if (Uninterrupted([&] { return ftruncate(descriptor_, size); }) != 0) ThrowErrno();
}

size_t File::Read(std::span<uint8_t> bytes) {
    Flush();
    size_t total = 0;
    while (total < bytes.size()) {
        const size_t count = ReadSome(bytes.subspan(total));
        position_ += static_cast<int64_t>(count);
        total += count;
        // Zero means the end of the data. A pipe returns what the first read gives, rather than
        // block for more.
        if (count == 0 || !seekable_) break;
    }
    return total;
}

void File::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > static_cast<uint64_t>(INT64_MAX - position_))
        throw std::system_error(EFBIG, std::generic_category());

    // Only a write that continues the held ones may join them.
    if (!dirty_ || position_ != BufferEnd()) EmptyBuffer();
    if (buffered_ + bytes.size() >= kHeldWriteSize) return WriteThrough(bytes);
    std::ranges::copy(bytes, buffer_.data() + buffered_);
    buffered_ += bytes.size();
    dirty_ = true;
    position_ += static_cast<int64_t>(bytes.size());
}

void File::WriteThrough(std::span<const uint8_t> bytes) {
    // The state is cleared before the write, so that the bytes of a failed one are not written
    // again.
    dirty_ = false;
    WriteToSystem(std::span(buffer_).first(std::exchange(buffered_, 0)), bytes, bufferStart_);
    position_ += static_cast<int64_t>(bytes.size());
    bufferStart_ = position_;
}

void File::Flush() {
    // A write error sticks: after one, reads, writes, resizing and closing throw it again.
    if (writeError_) throw std::system_error(writeError_, std::generic_category());
    if (std::exchange(dirty_, false))
        WriteToSystem(std::span(buffer_).first(std::exchange(buffered_, 0)), {}, bufferStart_);
}

void File::Close() {
    if (descriptor_ < 0) return;
    try {
        Flush();
    } catch (const std::system_error&) {
        close(std::exchange(descriptor_, -1));
        throw;
    }
    // After EINTR the descriptor is already gone on Linux, so a second try could close one that
    // another thread has opened.
    if (close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR) ThrowErrno();
}

// What is set aside may be what a write changes, or what a resize cuts off.
void File::EmptyBuffer() {
    Flush();
    bufferStart_ = position_;
    buffered_ = 0;
    asideBuffered_ = 0;
}

size_t File::ReadSome(std::span<uint8_t> bytes) {
    if (position_ < bufferStart_ || position_ >= BufferEnd()) {
        if (bytes.size() >= kDirectSize) return ReadFromSystem(bytes);
        FillBuffer(bytes.size());
    }
    const size_t count = std::min<size_t>(bytes.size(), BufferEnd() - position_);
    std::copy_n(buffer_.begin() + (position_ - bufferStart_), count, bytes.begin());
    return count;
}

void File::FillBuffer(size_t wanted) {
    // True when the read goes on at or a little past the end of what was held; such a read fetches
    // a full buffer, a jump only a smaller piece.
    const auto onward = [&](int64_t end, size_t held) {
        return held > 0 && position_ >= end && position_ - end < static_cast<int64_t>(kRefillSize);
    };
    // A pipe's bytes come once: nothing of it is set aside.
    if (!seekable_) {
        const bool more = onward(BufferEnd(), buffered_);
        EmptyBuffer();
        buffered_ = ReadFromSystem(std::span(buffer_).first(more ? kBufferSize : std::max(kRefillSize, wanted)));
        return;
    }
    Flush();
    if (aside_.empty()) aside_.resize(kBufferSize);
    const bool inAside = position_ >= asideStart_ && position_ < AsideEnd();
    const bool onwardOfAside = onward(AsideEnd(), asideBuffered_);
    // The place that was read less recently gives up its buffer, unless the read goes on from it.
    const bool more = onwardOfAside || (!inAside && onward(BufferEnd(), buffered_));
    // Swapping brings back the aside buffer if it holds the position or is being read onward, and
    // on a jump it keeps the present place. Only reading on from buffer_ leaves both as they are.
    if (inAside || onwardOfAside || !more) {
        std::swap(buffer_, aside_);
        std::swap(bufferStart_, asideStart_);
        std::swap(buffered_, asideBuffered_);
    }
    if (inAside) return;
    bufferStart_ = position_;
    // Emptied first, so that a failed read leaves no old bytes under the new start.
    buffered_ = 0;
    buffered_ = ReadFromSystem(std::span(buffer_).first(more ? kBufferSize : std::max(kRefillSize, wanted)));
}

size_t File::ReadFromSystem(std::span<uint8_t> bytes) const {
    const ssize_t count = Uninterrupted([&] {
        return seekable_ ? pread(descriptor_, bytes.data(), bytes.size(), position_)
                         : read(descriptor_, bytes.data(), bytes.size());
    });
    if (count < 0) ThrowErrno();
    return static_cast<size_t>(count);
}

void File::WriteToSystem(std::span<const uint8_t> first, std::span<const uint8_t> second, int64_t offset) {
    while (!first.empty() || !second.empty()) {
        std::array<iovec, 2> parts = {iovec{const_cast<uint8_t*>(first.data()), first.size()},
                                      iovec{const_cast<uint8_t*>(second.data()), second.size()}};
        const std::span<iovec> pending = first.empty() ? std::span(parts).last(1) : std::span(parts);
        const ssize_t count = Uninterrupted([&] {
            const auto size = static_cast<int>(pending.size());
            return seekable_ ? pwritev(descriptor_, pending.data(), size, offset)
                             : writev(descriptor_, pending.data(), size);
        });
        // A write of zero bytes could repeat for ever, so it counts as an error.
        if (count <= 0) {
            writeError_ = count < 0 ? errno : EIO;
            throw std::system_error(writeError_, std::generic_category());
        }
        // With 10 and 20 bytes pending, a write of 15 uses up the first part and 5 of the second.
        offset += count;
        const size_t ofFirst = std::min(static_cast<size_t>(count), first.size());
        first = first.subspan(ofFirst);
        second = second.subspan(static_cast<size_t>(count) - ofFirst);
    }
}

}  // namespace platform
