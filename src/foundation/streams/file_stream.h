// The stream through which the library reads and writes files.
#pragma once

#include <optional>
#include <string>

#include "foundation/io/file_stream.h"
#include "foundation/streams/stream_imp.h"

namespace dazud {

/// A buffered file. A failure leaves the system's error in `error`, with the file name as hint.
class FileStream final : public StreamImp {
public:
    /// Says what `open` will open, without touching the file. False while open.
    bool setFile(NullableString name, io::FileMode mode, io::FileAccess access);

    /// True once `open` has made a new file, which no one else can have had: only `io::FileMode::CreateNew` does.
    bool createdFile() const { return created_.has_value(); }
    /// Closes the stream and deletes the file that `open` made, so that a failed job leaves nothing behind. A file
    /// that was there before is never touched. False when there was nothing to delete or it could not be deleted.
    bool removeCreatedFile();
    /// As `removeCreatedFile`, but only if nothing has reached the file once it is closed.
    bool removeCreatedFileIfEmpty();

private:
    ErrorInfo checkSource() const override;
    std::unique_ptr<io::Stream> openInner() override;
    NullableString sourceName() const override { return name_; }

    NullableString name_;
    io::FileMode mode_ = io::FileMode::Open;
    io::FileAccess access_ = io::FileAccess::Read;
    std::optional<std::u16string> created_;  ///< The name of the file that `open` made.
};

/// A closed stream whose file is already set.
RefPtr<FileStream> createFileStream(NullableString name, io::FileMode mode, io::FileAccess access);

/// Why `stream` has just failed: a file stream's own error, the last failure of a stream that records its failures
/// (an application's), or else `fallback`.
ErrorInfo errorFromStream(CodecError fallback, const Stream* stream);

}  // namespace dazud
