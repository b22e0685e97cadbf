// The stream through which the library reads and writes files.
#pragma once

#include "foundation/io/file_stream.h"
#include "foundation/streams/stream_imp.h"

namespace dazud {

/// A buffered file. A failure leaves the system's error in `error`, with the file name as hint.
class FileStream final : public StreamImp {
public:
    /// Says what `open` will open, without touching the file. False while open.
    bool setFile(NullableString name, io::FileMode mode, io::FileAccess access);

private:
    ErrorInfo checkSource() const override;
    std::unique_ptr<io::Stream> openInner() override;
    NullableString sourceName() const override { return name_; }

    NullableString name_;
    io::FileMode mode_ = io::FileMode::Open;
    io::FileAccess access_ = io::FileAccess::Read;
};

/// A closed stream whose file is already set.
RefPtr<FileStream> createFileStream(NullableString name, io::FileMode mode, io::FileAccess access);

/// Why `stream` has just failed: a file stream's own error, or `fallback` for any other stream.
ErrorInfo errorFromStream(CodecError fallback, const Stream* stream);

}  // namespace dazud
