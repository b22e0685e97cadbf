// An open file with a buffer.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

/// Every failure is thrown as a `std::system_error`. Once a write has failed, so does every later write and flush.
class File {
public:
    struct Options {
        bool read = false;
        bool write = false;
        bool create = false;     ///< If it does not exist.
        bool exclusive = false;  ///< With `create`: fail if it does.
        bool truncate = false;
    };

    /// `path` is in UTF-8.
    File(const std::string& path, Options options);
    /// Flushes, but cannot say whether that worked; `Close` can.
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// False for pipes and character devices, on which `Seek`, `Size` and `Resize` mean nothing.
    bool Seekable() const { return seekable_; }
    int64_t Position() const { return position_; }
    void Seek(int64_t position) { position_ = position; }
    int64_t Size() const;
    void Resize(int64_t size);

    /// Returns the number of bytes read: all of them unless the file ends, or a pipe has no more just now.
    size_t Read(std::span<uint8_t> bytes);
    /// Holds less than 32 KiB of what has been written; `Flush` writes that out.
    void Write(std::span<const uint8_t> bytes);
    void Flush();
    /// Flushes and closes. The file is closed even when this throws.
    void Close();

private:
    // Reading on where the buffer ends fills all of it, a read elsewhere only a little, so that a reader that jumps
    // between the tracks of a file copies no more than it needs. A second buffer keeps what the last read elsewhere
    // left, so that a reader that goes back and forth between two places (the chunks of two tracks) reads each byte
    // from the system about once. Larger reads go to the system at once.
    static constexpr size_t kBufferSize = 1024 * 1024;
    static constexpr size_t kRefillSize = 64 * 1024;
    static constexpr size_t kDirectSize = 32 * 1024;
    // Writes are held only until they come to this much, as other writers hold them, so that a file that grows slowly
    // (a recording) is seen growing on the disk and a process that is killed loses no more. The write that reaches it
    // goes to the system in the same call as what is held, ahead of it.
    static constexpr size_t kHeldWriteSize = 32 * 1024;

    int64_t BufferEnd() const { return bufferStart_ + static_cast<int64_t>(buffered_); }
    int64_t AsideEnd() const { return asideStart_ + static_cast<int64_t>(asideBuffered_); }
    void EmptyBuffer();
    /// Makes the buffer hold what is at the position, from the buffer set aside or from the system.
    void FillBuffer(size_t wanted);
    size_t ReadSome(std::span<uint8_t> bytes);
    size_t ReadFromSystem(std::span<uint8_t> bytes) const;
    /// Writes what the buffer holds and then `bytes`, at once.
    void WriteThrough(std::span<const uint8_t> bytes);
    /// Writes `first` and then `second` at `offset`, in as few calls as the system takes.
    void WriteToSystem(std::span<const uint8_t> first, std::span<const uint8_t> second, int64_t offset);

    // The buffer mirrors the `buffered_` bytes at `bufferStart_`: as they were read or, when dirty, as they will be.
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kBufferSize);
    int64_t bufferStart_ = 0;
    size_t buffered_ = 0;
    bool dirty_ = false;
    int writeError_ = 0;
    // Bytes that were read, as they are in the file; made on the first read that the buffer does not hold.
    std::vector<uint8_t> aside_;
    int64_t asideStart_ = 0;
    size_t asideBuffered_ = 0;

    int descriptor_ = -1;
    bool seekable_ = false;
    int64_t position_ = 0;
};

}  // namespace platform
