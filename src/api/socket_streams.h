// Getting at the bytes that a socket names. Failures are thrown as `Failure`.
#pragma once

#include "api/media_socket.h"
#include "codecs/media/media_sample.h"

namespace dazud::kestrune {

/// True for a socket with neither file nor stream, whose data the application pushes or pulls.
inline bool isServedByApplication(const MediaSocket& socket) {
    return !socket.file() && !socket.stream();
}

/// The socket's stream, or else a closed stream over its file. An input of unknown type takes its file's.
RefPtr<Stream> inputStreamOf(MediaSocket& socket);
/// The same for an output, whose file must not exist yet when the stream is opened.
RefPtr<Stream> outputStreamOf(const MediaSocket& socket);

/// Opens the stream unless it is open.
void openStream(Stream& stream);
/// Moves an open stream to its first byte.
void rewindStream(Stream& stream);
/// The rest of an open stream that knows its size, in a buffer of that size.
RefPtr<codecs::MediaBuffer> readWholeStream(Stream& stream);

}  // namespace dazud::kestrune
