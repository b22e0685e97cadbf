// Look-ahead over a byte stream, which is read in blocks.
#pragma once

#include <kestrune/cxx/stream.h>

#include <limits>
#include <span>
#include <vector>

namespace dazud::codecs {

class ByteWindow {
public:
    static constexpr int64_t kNoEnd = std::numeric_limits<int64_t>::max();

    /// Starts at the stream's position, and sees nothing from `end` on. Nobody else may move the stream meanwhile.
    explicit ByteWindow(RefPtr<Stream> stream, int64_t end = kNoEnd);

    /// The unread bytes at hand, valid until the next `peek` or `seek`: at least `count`, unless the data ends or the
    /// stream fails first. Memory grows only with what is really read.
    std::span<const uint8_t> peek(size_t count);
    /// Consumes bytes that `peek` has shown.
    void skip(size_t count) { next_ += count; }
    /// Consumes the zeros at hand, however many, but for the last `kept` of them where other bytes follow: the zeros
    /// of a start code. Memory does not grow with them.
    void skipZeros(size_t kept = 0);
    [[nodiscard]] bool seek(int64_t position);

    int64_t position() const { return bufferStart_ + static_cast<int64_t>(next_); }
    /// Whether a read has failed since the last `seek` of the stream.
    bool failed() const { return failed_; }
    Stream* stream() const { return stream_.get(); }

private:
    void readBlock();

    RefPtr<Stream> stream_;
    int64_t end_;
    std::vector<uint8_t> buffer_;  // Its first `held_` bytes are the stream's from `bufferStart_` on.
    int64_t bufferStart_;
    size_t held_ = 0;
    size_t next_ = 0;
    bool exhausted_ = false;
    bool failed_ = false;
};

}  // namespace dazud::codecs
