// The base library's byte stream, which fails by throwing. `dazud::Stream` is what the rest of the library sees of it.
#pragma once

#include <cstdint>

namespace dazud::io {

enum class SeekOrigin : int32_t { Begin, Current, End };

/// Positions and lengths are in bytes. One thread at a time.
class Stream {
public:
    virtual ~Stream() = default;

    virtual bool canRead() const = 0;
    virtual bool canSeek() const = 0;
    virtual bool canWrite() const = 0;

    virtual int64_t length() const = 0;
    /// Cuts the stream, or extends it with zeros. A position beyond the new end moves to it.
    virtual void setLength(int64_t length) = 0;
    virtual int64_t position() const = 0;
    virtual void setPosition(int64_t position) = 0;
    /// Returns the new position, which may lie beyond the end.
    virtual int64_t seek(int64_t offset, SeekOrigin origin) = 0;

    /// Reads at most `count` bytes to `buffer + offset` and returns their number, which is 0 at the end.
    virtual int32_t read(uint8_t* buffer, int32_t offset, int32_t count) = 0;
    /// Writes all `count` bytes at `buffer + offset`.
    virtual void write(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
    virtual void flush() = 0;
    /// Flushes. Closing twice is harmless.
    virtual void close() = 0;

protected:
    /// The position that the arguments of `seek` mean; it may be negative.
    int64_t seekTarget(int64_t offset, SeekOrigin origin) const;
};

}  // namespace dazud::io
