/*
 * Turns a socket's file or stream into a stream to work on, and throws a `Failure` for names,
 * positions and streams that cannot serve. A stream set on the socket goes before its file name
 * throughout. `inputStreamOf` and `outputStreamOf` open nothing themselves; a `StreamOpening` does
 * that, and closes the stream later only if it opened it. Streams that record failures are cleared
 * by `forgetStreamFailures` before use, and asked by `withStreamCause` and `readFailureOf`
 * afterwards.
 */
#include "api/socket_streams.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "api/component_errors.h"
#include "api/file_extensions.h"
#include "api/stream_text.h"
#include "foundation/io/directory.h"
#include "foundation/io/file.h"
#include "foundation/io/path.h"
#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_failure.h"
#include "foundation/streams/stream_io.h"

namespace dazud::kestrune {

using namespace codecs;

void requireFileName(const MediaSocket& socket, const std::string& role) {
    // A null name passes, since such a socket names no file at all. Only a name that ends at its
    // first character is refused.
    if (socket.stream() || !socket.file() || *socket.file() != 0) return;
    throw Failure({CodecError::InvalidParameter, role + " has an empty file name."});
}

void requireTimePosition(const MediaSocket& socket, const std::string& role) {
    const double position = socket.timePosition();
    // Plus infinity and negative seconds pass this test too.
    if (!std::isnan(position) && position != -std::numeric_limits<double>::infinity()) return;
    throw Failure({CodecError::InvalidParameter,
                   "The start position of " + role + ", " + (std::isnan(position) ? "NaN" : "-inf") +
                       ", is not a time: MediaSocket_setTimePosition takes the seconds from the input's beginning."});
}

void requireDistinctFiles(const MediaSocketList& outputs) {
    const auto fullPath = [](const char16_t* name) -> std::u16string {
        try {
            return io::Path::getFullPath(name);
        } catch (...) {
            return name;  // A blank name, which the system is given as it stands.
        }
    };
    std::set<std::u16string> named;
    for (const auto& socket : outputs) {
        if (!socket || socket->stream() || !socket->file() || *socket->file() == 0) continue;
        // Full paths are compared, so a relative name clashes with the absolute name of the same
        // file. The error carries the later socket's own spelling.
        if (!named.insert(fullPath(socket->file())).second) {
            throw Failure({Facility::System, static_cast<uint32_t>(SystemError::FileExists), socket->file()});
        }
    }
}

RefPtr<Stream> inputStreamOf(MediaSocket& socket) {
    if (socket.stream()) return socket.stream();
    // A guess, which another file's name makes again.
    if (socket.streamType() == StreamType::Unknown)
        socket.setFoundType(streamTypeFromFileExtension(socket.file()).type, socket.streamSubType());
    return createFileStream(socket.file(), io::FileMode::Open, io::FileAccess::Read);
}

void requireInputFileThere(const MediaSocket& socket) {
    if (socket.stream() || !socket.file() || *socket.file() == 0 || io::File::exists(socket.file())) return;
    const RefPtr<Stream> stream = createFileStream(socket.file(), io::FileMode::Open, io::FileAccess::Read);
    // Opening is expected to throw with the system's reason. If the file has appeared in the
    // meantime, the stream is closed again at the end of this scope and the check passes.
    const StreamOpening opening(*stream);
}

void requireOutputNotAFolder(const MediaSocket& socket) {
    if (socket.stream() || !socket.file() || *socket.file() == 0 || !io::Directory::exists(socket.file())) return;
    // The system's refusal comes before anything is created.
    const RefPtr<Stream> stream = createFileStream(socket.file(), io::FileMode::CreateNew, io::FileAccess::ReadWrite);
    const StreamOpening opening(*stream);
}

RefPtr<Stream> outputStreamOf(const MediaSocket& socket) {
    if (socket.stream()) return socket.stream();
    return createFileStream(socket.file(), io::FileMode::CreateNew, io::FileAccess::ReadWrite);
}

void openStream(Stream& stream) {
    if (!stream.isOpen() && !stream.open()) throw Failure(errorFromStream(CodecError::StreamOpen, &stream));
}

StreamOpening::StreamOpening(Stream& stream) {
    if (stream.isOpen()) return;
    openStream(stream);
    // Set only once the opening has succeeded, so that a stream which was open before, or failed
    // to open, is not closed from here.
    opened_ = &stream;
}

StreamOpening& StreamOpening::operator=(StreamOpening&& other) noexcept {
    if (this != &other) {
        // The stream held so far is closed before the other's is taken over. The other is left
        // empty, so that one opening is not closed twice.
        close();
        opened_ = std::exchange(other.opened_, nullptr);
    }
    return *this;
}

void StreamOpening::close() {
    // `opened_` is emptied before the call, so a second `close`, or the destructor after it, does
    // nothing. The local reference keeps the stream alive meanwhile.
    if (const RefPtr<Stream> stream = std::exchange(opened_, nullptr)) stream->close();
}

void rewindStream(Stream& stream) {
    if (!stream.seek(0)) throw Failure(errorFromStream(CodecError::StreamSeek, &stream));
}

RefPtr<MediaBuffer> readWholeStream(Stream& stream) {
    const int64_t size = stream.size();
    // The buffer is created with a 32-bit size, so 2147483647 bytes is the most that the cast
    // below can take.
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) throw Failure(CodecError::StreamRead);

    auto buffer = allocated(createMediaBuffer(static_cast<int32_t>(size)));
    const auto count = readFully(stream, buffer->freeBytes());
    if (!count) throw Failure(errorFromStream(CodecError::StreamRead, &stream));
    // Reading starts at the current position, so fewer bytes than `size` may arrive: at position
    // 40 of 100, 60 are committed.
    buffer->commit(static_cast<int32_t>(*count));
    return buffer;
}

namespace {

// Null for a null socket, for one without a stream, and for a stream that keeps no record of
// failures.
RecordsFailures* recorderOf(const MediaSocket* socket) {
    return socket ? dynamic_cast<RecordsFailures*>(socket->stream()) : nullptr;
}

// The containers whose readers need to seek. The MPEG systems and the elementary video streams are read forwards.
bool readingSeeks(StreamType type) {
    using enum StreamType;
    constexpr StreamType kSeeking[] = {MP4,        AVI, WAVE, WebM, OGG,         ASF,
                                       MPEG_Audio, AC3, DTS,  AAC,  MPEG1_Video, MPEG2_Video};
    return std::ranges::count(kSeeking, type) != 0;
}

// The writers that go back to fill in sizes and tables.
bool writingSeeks(StreamType type) {
    return type == StreamType::MP4 || type == StreamType::WAVE || type == StreamType::WebM;
}

// A failure that says nothing of its cause.
bool isCauseless(const ErrorInfo& error) {
    return error.is(CodecError::Failed) || error.is(CodecError::InvalidStream);
}

}  // namespace

void requireSeekingFor(StreamType type, Stream* stream, const char* role) {
    if (!stream || stream->canSeek()) return;
    // The role is compared as text, and whatever is not "input" is judged as an output. An OGG
    // input must be able to seek, for example, while an OGG output need not.
    if (!(role == std::string_view("input") ? readingSeeks(type) : writingSeeks(type))) return;
    throw Failure({CodecError::StreamSeek,
                   std::string("The ") + streamTypeName(type) + " " + role + " needs a stream that can seek."});
}

void forgetStreamFailures(const MediaSocketList& sockets) {
    for (const auto& socket : sockets) {
        if (RecordsFailures* recorder = recorderOf(socket.get())) recorder->forgetFailure();
    }
}

ErrorInfo withStreamCause(ErrorInfo error, const MediaSocketList& sockets) {
    if (!isCauseless(error)) return error;
    for (const auto& socket : sockets) {
        const RecordsFailures* recorder = recorderOf(socket.get());
        // The first socket in list order with a recorded failure supplies the cause.
        if (!recorder || !recorder->lastFailure().failed()) continue;
        ErrorInfo cause = recorder->lastFailure();
        // Changes a copy, so the stream's own record keeps its block.
        cause.setBlock(error.block());
        return cause;
    }
    return error;
}

ErrorInfo readFailureOf(const MediaSocketList& sockets) {
    for (const auto& socket : sockets) {
        const RecordsFailures* recorder = recorderOf(socket.get());
        // A last failure of another kind, such as a failed seek, is passed over and the next
        // socket is asked.
        if (recorder && recorder->lastFailure().is(CodecError::StreamRead)) return recorder->lastFailure();
    }
    return {};
}

}  // namespace dazud::kestrune
