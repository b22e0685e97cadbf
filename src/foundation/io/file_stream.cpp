/*
 * Opens a file under a checked mode and access and moves bytes to and from it. Construction checks
 * the arguments, then the presence of directory and file, and only then opens; it ends by learning
 * whether the file can seek. The later operations rest on that flag, on `closed_` and on
 * `appendStart_`, the lowest position that `seek` allows.
 */
#include "foundation/io/file_stream.h"

#include <cerrno>

#include "foundation/io/directory.h"
#include "foundation/io/path.h"
#include "foundation/io/system_call.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace dazud::io {
namespace {

void checkArguments(const std::u16string& name, FileMode mode, FileAccess access) {
    constexpr char16_t kIllegalValue[] = u"Enum value was out of legal range.";
    if (name.empty()) throw ArgumentException(u"Name is empty.");
    if (mode < FileMode::CreateNew || mode > FileMode::Append)
        throw ArgumentOutOfRangeException(u"mode", kIllegalValue);
    if (access < FileAccess::Read || access > FileAccess::ReadWrite)
        throw ArgumentOutOfRangeException(u"access", kIllegalValue);
    // The system's own cause, not a refusal of access: nothing would be allowed to read a directory as a file.
    if (Directory::exists(name)) throw makeIOException(Path::getFullPath(name), EISDIR);
    if (mode == FileMode::Append && access != FileAccess::Write) {
        throw ArgumentException(u"Append access can be requested only in write-only mode.");
    }
    // Append has been refused for reading above, so what fails here is `CreateNew`, `Create` and
    // `Truncate`, which make or empty a file that a reader could not fill.
    if (access == FileAccess::Read && mode != FileMode::Open && mode != FileMode::OpenOrCreate) {
        throw ArgumentException(formatString(u"Combining FileMode: %d with FileAccess: %d is invalid.",
                                             {static_cast<int>(mode), static_cast<int>(access)}));
    }
}

// `Create` sets both `create` and `truncate`, so an existing file is emptied, whereas
// `OpenOrCreate` keeps its contents and `CreateNew` asks for exclusive creation.
platform::File::Options toOptions(FileMode mode, FileAccess access) {
    return {
        .read = access != FileAccess::Write,
        .write = access != FileAccess::Read,
        .create = mode == FileMode::CreateNew || mode == FileMode::Create || mode == FileMode::OpenOrCreate,
        .exclusive = mode == FileMode::CreateNew,
        .truncate = mode == FileMode::Create || mode == FileMode::Truncate,
    };
}

// The system gives one error number for a missing directory and a missing file.
void checkPresence(const std::u16string& name, bool fileMustExist) {
    const std::u16string directory = Path::getDirectoryName(name);
    // The final separator makes the system resolve the name as a directory. A bare file name has
    // no directory part and skips the test.
    if (!directory.empty() && platform::IsMissing(toUtf8(directory + Path::kSeparator))) {
        throw DirectoryNotFoundException(
            formatString(u"Could not find a part of the path '%s'.", {Path::getFullPath(directory)}));
    }
    if (fileMustExist && platform::IsMissing(toUtf8(name))) {
        throw FileNotFoundException(formatString(u"Could not find file '%s'.", {name}), name);
    }
}

void checkRange(int32_t offset, int32_t count) {
    if (offset < 0) throw ArgumentOutOfRangeException(u"offset", u"< 0");
    if (count < 0) throw ArgumentOutOfRangeException(u"count", u"< 0");
}

}  // namespace

FileStream::FileStream(std::u16string name, FileMode mode, FileAccess access)
    : name_(std::move(name)), access_(access) {
    checkArguments(name_, mode, access);
    const auto options = toOptions(mode, access);
    checkPresence(name_, !options.create);
    systemCall(name_, [&] { file_.emplace(toUtf8(name_), options); });
    seekable_ = file_->Seekable();
    // `seek` refuses to run until `seekable_` is set. The end it returns becomes the lower bound
    // for later seeks: a file of 100 bytes opened for appending accepts position 100 and refuses
    // 99.
    if (seekable_ && mode == FileMode::Append) appendStart_ = seek(0, SeekOrigin::End);
}

// Append has to default to write-only access, because `checkArguments` refuses it with any other.
FileStream::FileStream(std::u16string name, FileMode mode)
    : FileStream(std::move(name), mode, mode == FileMode::Append ? FileAccess::Write : FileAccess::ReadWrite) {}

int64_t FileStream::length() const {
    requireSeekable(u".");
    return systemCall(name_, [&] { return file_->Size(); });
}

void FileStream::setLength(int64_t length) {
    requireSeekable(u".");
    requireWritable();
    if (length < 0) throw ArgumentOutOfRangeException(u"Length is less than 0");
    systemCall(name_, [&] { file_->Resize(length); });
    // Shrinking can leave the position past the end: at position 70, a new length of 40 moves it
    // back to 40, while a length of 100 leaves it at 70.
    if (position() > length) setPosition(length);
}

int64_t FileStream::position() const {
    requireSeekable(u"");
    return file_->Position();
}

void FileStream::setPosition(int64_t position) {
    requireSeekable(u"");
    if (position < 0) throw ArgumentOutOfRangeException(u"Attempt to set the position to a negative value");
    seek(position, SeekOrigin::Begin);
}

int64_t FileStream::seek(int64_t offset, SeekOrigin origin) {
    requireSeekable(u".");
    const int64_t target = seekTarget(offset, origin);
    if (target < 0) throw IOException(u"Attempted to Seek before the beginning of the stream.");
    if (target < appendStart_) throw IOException(u"Cannot seek back over pre-existing data in append mode");
    file_->Seek(target);
    return target;
}

int32_t FileStream::read(uint8_t* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(u"buffer");
    if (!canRead()) throw NotSupportedException(u"Stream does not support reading");
    checkRange(offset, count);
    // The caller must provide room for `offset + count` bytes, since the buffer's size is unknown
    // here. The result fits in 32 bits because no more than `count` bytes are read.
    return static_cast<int32_t>(systemCall(name_, [&] { return file_->Read(std::span(buffer + offset, count)); }));
}

void FileStream::write(const uint8_t* buffer, int32_t offset, int32_t count) {
    requireOpen();
    if (!buffer) throw ArgumentNullException(u"src");
    requireWritable();
    checkRange(offset, count);
    systemCall(name_, [&] { file_->Write(std::span(buffer + offset, count)); });
}

void FileStream::flush() {
    requireOpen();
    systemCall(name_, [&] { file_->Flush(); });
}

void FileStream::close() {
    // Set first, so that the stream counts as closed even when the system call fails, and later
    // reads and writes are refused.
    closed_ = true;
    systemCall(name_, [&] { file_->Close(); });
}

void FileStream::requireOpen() const {
    if (closed_) throw ObjectDisposedException(u"Stream has been closed");
}

void FileStream::requireSeekable(std::u16string_view punctuation) const {
    // Closing is reported before lack of seeking, so callers need no `requireOpen` of their own.
    // The punctuation only ends the message.
    if (closed_) throw ObjectDisposedException(formatString(u"Stream has been closed%s", {punctuation}));
    if (!seekable_) throw NotSupportedException(formatString(u"The stream does not support seeking%s", {punctuation}));
}

void FileStream::requireWritable() const {
    if (!canWrite()) throw NotSupportedException(u"Stream does not support writing");
}

}  // namespace dazud::io
