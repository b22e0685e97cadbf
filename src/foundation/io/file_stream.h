// The base library's stream over a file.
#pragma once

#include <optional>
#include <string>

#include "foundation/io/stream.h"
#include "platform/file.h"

namespace dazud::io {

enum class FileMode : int32_t {
    CreateNew = 1,  ///< Fails if the file exists.
    Create,         ///< Replaces a file that exists.
    Open,
    OpenOrCreate,
    Truncate,  ///< Empties a file that must exist.
    Append,    ///< Writes behind the end of a file that must exist.
};

enum class FileAccess : int32_t { Read = 1, Write, ReadWrite };

/// Open from construction until `close`. It is buffered, so a write that cannot be stored may make a later operation
/// throw instead, `flush` or `close` at the latest.
class FileStream final : public Stream {
public:
    FileStream(std::u16string name, FileMode mode, FileAccess access);
    /// For writing when appending, else for reading and writing.
    FileStream(std::u16string name, FileMode mode);

    bool canRead() const override { return access_ != FileAccess::Write; }
    bool canWrite() const override { return access_ != FileAccess::Read; }
    bool canSeek() const override { return seekable_; }

    int64_t length() const override;
    void setLength(int64_t length) override;
    int64_t position() const override;
    void setPosition(int64_t position) override;
    int64_t seek(int64_t offset, SeekOrigin origin) override;
    int32_t read(uint8_t* buffer, int32_t offset, int32_t count) override;
    void write(const uint8_t* buffer, int32_t offset, int32_t count) override;
    void flush() override;
    void close() override;

private:
    void requireOpen() const;
    void requireSeekable(std::u16string_view punctuation) const;
    void requireWritable() const;

    std::u16string name_;
    FileAccess access_;
    std::optional<platform::File> file_;
    bool closed_ = false;
    bool seekable_ = false;
    int64_t appendStart_ = 0;
};

}  // namespace dazud::io
