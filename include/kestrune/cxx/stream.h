// The byte stream through which every container is read and written.
#pragma once

#include <kestrune/cxx/reference.h>

namespace dazud {

/// A source or sink of bytes: a file, a block of memory or something of the application's. One thread at a time.
class Stream : public Reference {
public:
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() = 0;

    virtual bool canRead() = 0;
    virtual bool canWrite() = 0;
    /// True when `seek`, `size` and `position` work.
    virtual bool canSeek() = 0;

    /// Reads at most `count` bytes, possibly fewer, and 0 only at the end of the data. False means failure, never the
    /// end. `bytesRead` may be null.
    virtual bool read(void* buffer, int32_t count, int32_t* bytesRead) = 0;
    /// True when all `count` bytes were taken.
    virtual bool write(const void* buffer, int32_t count) = 0;

    /// In bytes; -1 when unknown.
    virtual int64_t size() = 0;
    /// In bytes from the start; -1 when unknown.
    virtual int64_t position() = 0;
    /// Moves to `position` bytes from the start.
    virtual bool seek(int64_t position) = 0;

    /// Passes on what a buffering stream still holds. A writer calls this last, since `close` cannot report failure.
    virtual bool flush() { return true; }
};

}  // namespace dazud
