#include "foundation/streams/byte_stream_adapter.h"

#include "foundation/streams/stream_io.h"

namespace dazud {

using platform::StreamOrigin;
using platform::StreamResult;

StreamResult ByteStreamAdapter::Read(std::span<uint8_t> bytes, size_t* count) {
    const auto delivered = readFully(stream_, bytes);
    if (count) *count = delivered.value_or(0);
    return delivered ? StreamResult::Ok : StreamResult::Failed;
}

StreamResult ByteStreamAdapter::Write(std::span<const uint8_t> bytes) {
    return writeFully(stream_, bytes) ? StreamResult::Ok : StreamResult::Failed;
}

StreamResult ByteStreamAdapter::Seek(int64_t offset, StreamOrigin origin, int64_t* position) {
    int64_t base = 0;
    switch (origin) {
        case StreamOrigin::Start: break;
        case StreamOrigin::Current: base = stream_.position(); break;
        case StreamOrigin::End: base = stream_.size(); break;
        default: return StreamResult::InvalidArgument;
    }
    if (base < 0 || offset > INT64_MAX - base || !stream_.seek(base + offset)) return StreamResult::Failed;
    if (position) *position = base + offset;
    return StreamResult::Ok;
}

StreamResult ByteStreamAdapter::Size(int64_t& size) {
    size = stream_.size();
    return size < 0 ? StreamResult::Failed : StreamResult::Ok;
}

}  // namespace dazud
