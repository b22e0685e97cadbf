#include "foundation/streams/file_stream.h"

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
    return std::make_unique<io::FileStream>(name_.wide(), mode_, access_);
}

RefPtr<FileStream> createFileStream(NullableString name, io::FileMode mode, io::FileAccess access) {
    auto stream = makeRef<FileStream>();
    stream->setFile(std::move(name), mode, access);
    return stream;
}

ErrorInfo errorFromStream(CodecError fallback, const Stream* stream) {
    const auto* file = dynamic_cast<const FileStream*>(stream);
    return file && file->error().failed() ? file->error() : ErrorInfo(fallback);
}

}  // namespace dazud
