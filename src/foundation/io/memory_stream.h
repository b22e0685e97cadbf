// The base library's stream over a block of memory.
#pragma once

#include <span>
#include <vector>

#include "foundation/io/stream.h"

namespace dazud::io {

/// Less than 2 GiB of memory: its own, which grows, or the caller's, which cannot.
class MemoryStream final : public Stream {
public:
    /// Empty, with memory of its own.
    explicit MemoryStream(int32_t capacity);
    /// Over the caller's `count` bytes, all of them data.
    MemoryStream(uint8_t* buffer, int32_t count, bool writable = true);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    bool canRead() const override { return !closed_; }
    bool canSeek() const override { return !closed_; }
    bool canWrite() const override { return !closed_ && writable_; }

    int64_t length() const override;
    void setLength(int64_t length) override;
    int64_t position() const override;
    void setPosition(int64_t position) override;
    int64_t seek(int64_t offset, SeekOrigin origin) override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t count) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t count) override;
    void flush() override {}
    void close() override;

    int32_t capacity() const;
    void setCapacity(int32_t capacity);

private:
    void requireOpen() const;
    void growToHold(int64_t end);

    std::vector<uint8_t> owned_;
    std::span<uint8_t> memory_;  // Zero beyond `length_`, so that a write past the end leaves a gap of zeros.
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool expandable_ = false;
    bool writable_ = true;
    bool closed_ = false;
};

}  // namespace dazud::io
