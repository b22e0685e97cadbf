#include "api/socket_streams.h"

#include <limits>

#include "api/component_errors.h"
#include "api/file_extensions.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::kestrune {

using namespace codecs;

RefPtr<Stream> inputStreamOf(MediaSocket& socket) {
    if (socket.stream()) return socket.stream();
    if (socket.streamType() == StreamType::Unknown)
        socket.setStreamType(streamTypeFromFileExtension(socket.file()).type);
    return createFileStream(socket.file(), io::FileMode::Open, io::FileAccess::Read);
}

RefPtr<Stream> outputStreamOf(const MediaSocket& socket) {
    if (socket.stream()) return socket.stream();
    return createFileStream(socket.file(), io::FileMode::CreateNew, io::FileAccess::ReadWrite);
}

void openStream(Stream& stream) {
    if (!stream.isOpen() && !stream.open()) throw Failure(errorFromStream(CodecError::StreamOpen, &stream));
}

void rewindStream(Stream& stream) {
    if (!stream.seek(0)) throw Failure(errorFromStream(CodecError::StreamSeek, &stream));
}

RefPtr<MediaBuffer> readWholeStream(Stream& stream) {
    const int64_t size = stream.size();
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) throw Failure(CodecError::StreamRead);

    auto buffer = allocated(createMediaBuffer(static_cast<int32_t>(size)));
    const auto count = readFully(stream, buffer->freeBytes());
    if (!count) throw Failure(errorFromStream(CodecError::StreamRead, &stream));
    buffer->commit(static_cast<int32_t>(*count));
    return buffer;
}

}  // namespace dazud::kestrune
