#include "foundation/streams/file_stream.h"

#include <utility>

#include "foundation/io/file.h"
#include "foundation/streams/stream_failure.h"
#include "foundation/text.h"
#include "platform/file_system.h"

namespace dazud {

bool FileStream::setFile(NullableString name, io::FileMode mode, io::FileAccess access) {
    if (isOpen()) return false;
    name_ = std::move(name);
    mode_ = mode;
    access_ = access;
    return true;
}

ErrorInfo FileStream::checkSource() const {
    return name_.isNull() ? ErrorInfo(CodecError::Failed, u"Stream::open(). Missing filename.") : ErrorInfo();
}

std::unique_ptr<io::Stream> FileStream::openInner() {
    auto file = std::make_unique<io::FileStream>(name_.wide(), mode_, access_);
    // The system creates the file only if it is not there, so it is ours alone.
    if (mode_ == io::FileMode::CreateNew) created_ = name_.wide();
    return file;
}

bool FileStream::removeCreatedFile() {
    close();
    if (!created_) return false;
    const std::u16string name = *std::exchange(created_, std::nullopt);
    try {
        io::File::remove(name);
        return true;
    } catch (...) {
        return false;
    }
}

bool FileStream::removeCreatedFileIfEmpty() {
    close();
    if (!created_) return false;
    const auto status = platform::QueryFile(toUtf8(*created_));
    return status && status->size == 0 && removeCreatedFile();
}

RefPtr<FileStream> createFileStream(NullableString name, io::FileMode mode, io::FileAccess access) {
    auto stream = makeRef<FileStream>();
    stream->setFile(std::move(name), mode, access);
    return stream;
}

ErrorInfo errorFromStream(CodecError fallback, const Stream* stream) {
    if (const auto* file = dynamic_cast<const FileStream*>(stream); file && file->error().failed())
        return file->error();
    if (const auto* own = dynamic_cast<const RecordsFailures*>(stream); own && own->lastFailure().failed()) {
        return own->lastFailure();
    }
    return fallback;
}

}  // namespace dazud
