#include "foundation/streams/memory_stream.h"

#include "foundation/io/memory_stream.h"

namespace dazud {

bool MemoryStream::setBuffer(uint8_t* data, uint64_t size) {
    if (isOpen()) return false;
    data_ = data;
    size_ = size;
    return true;
}

ErrorInfo MemoryStream::checkSource() const {
    return data_ && size_ <= INT32_MAX ? CodecError::None : CodecError::InvalidParameter;
}

std::unique_ptr<io::Stream> MemoryStream::openInner() {
    return std::make_unique<io::MemoryStream>(data_, static_cast<int32_t>(size_));
}

RefPtr<MemoryStream> createMemoryStream(std::span<uint8_t> memory) {
    auto stream = makeRef<MemoryStream>();
    stream->setBuffer(memory.data(), memory.size());
    return stream;
}

}  // namespace dazud
