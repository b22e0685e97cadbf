// Getting at the bytes that a socket names. Failures are thrown as `Failure`.
#pragma once

#include <string>
#include <utility>

#include "api/media_socket.h"
#include "codecs/media/media_sample.h"
#include "foundation/error_info.h"

namespace dazud::kestrune {

/// True for a socket with neither file nor stream, whose data the application pushes or pulls.
inline bool isServedByApplication(const MediaSocket& socket) {
    return !socket.file() && !socket.stream();
}

/// Throws "Invalid parameter" for a socket that names its file with the empty text and has no stream. `role` begins
/// the hint: "Input #0".
void requireFileName(const MediaSocket& socket, const std::string& role);
/// Throws "Invalid parameter" for an input whose start position is NaN or minus infinity, which name no time; a
/// negative position is the beginning. `role` is named in the hint: "input #0".
void requireTimePosition(const MediaSocket& socket, const std::string& role);
/// Throws "File exists", with the name, when a later output socket names the file of an earlier one, however it spells
/// the way there: the first output would create it, and the second could not.
void requireDistinctFiles(const MediaSocketList& outputs);

/// The socket's stream, or else a closed stream over its file. An input of unknown type takes its file's, as a guess
/// that another file forgets.
RefPtr<Stream> inputStreamOf(MediaSocket& socket);
/// For a named input that is no file there (a folder, or nothing), the system's cause, as opening it gives: EISDIR, or
/// "No such file or directory". Called before its name's extension is judged, which would name a lesser fault.
void requireInputFileThere(const MediaSocket& socket);
/// The same for a named output that is a folder.
void requireOutputNotAFolder(const MediaSocket& socket);
/// The same for an output, whose file must not exist yet when the stream is opened.
RefPtr<Stream> outputStreamOf(const MediaSocket& socket);

/// Opens the stream unless it is open.
void openStream(Stream& stream);

/// Opens a stream unless it says that it is open, and closes it again when it goes if it opened it: the library
/// closes what it opens, once for each open. Throws as `openStream` does.
class StreamOpening {
public:
    StreamOpening() = default;
    explicit StreamOpening(Stream& stream);
    StreamOpening(StreamOpening&& other) noexcept : opened_(std::exchange(other.opened_, nullptr)) {}
    StreamOpening& operator=(StreamOpening&& other) noexcept;
    ~StreamOpening() { close(); }

    /// Closes the stream now, if this opened it.
    void close();

private:
    RefPtr<Stream> opened_;
};
/// Moves an open stream to its first byte.
void rewindStream(Stream& stream);
/// The rest of an open stream that knows its size, in a buffer of that size.
RefPtr<codecs::MediaBuffer> readWholeStream(Stream& stream);

/// Throws "Failed to seek in a user stream", before anything is read or written, when `stream` cannot seek and the
/// container `type` of an input (`role` "input") or an output ("output") needs it to.
void requireSeekingFor(codecs::StreamType type, Stream* stream, const char* role);

/// Clears what the application's streams of `sockets` remember of their failures, before a new use of them.
void forgetStreamFailures(const MediaSocketList& sockets);
/// The last failure of an application's stream of `sockets`, if there is one and `error` gives no cause of its own:
/// a component that gives up on a stream that has failed often says no more than that it failed. The component stays
/// the block.
ErrorInfo withStreamCause(ErrorInfo error, const MediaSocketList& sockets);
/// The last failure to read of an application's stream of `sockets`, which a reader may have taken for the end.
ErrorInfo readFailureOf(const MediaSocketList& sockets);

}  // namespace dazud::kestrune
