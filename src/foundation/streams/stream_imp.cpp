/*
 * Runs operations on the inner stream inside a guard that turns an exception into false or -1 and
 * keeps its cause in `error_`. `whileOpen` adds the test for an open stream; `open` and `close`
 * use `guarded` directly. Reads also report to the thread's `ReadWatch`, which can make them find
 * the end of the data.
 */
#include "foundation/streams/stream_imp.h"

#include "foundation/streams/read_watch.h"

namespace dazud {

template <class Operation>
bool StreamImp::guarded(Operation operation) {
    error_.reset();
    try {
        operation();
        return true;
    } catch (...) {
        error_.setFromCurrentException();
    }
    // Errors of any facility but the codec's get the source name as their hint.
    if (error_.facility() != Facility::Codec) error_.setHint(sourceName());
    return false;
}

template <class Operation>
bool StreamImp::whileOpen(Operation operation) {
    if (inner_) return guarded(operation);
    error_.setCodecError(CodecError::InvalidOperation);
    return false;
}

bool StreamImp::open() {
    error_ = inner_ ? ErrorInfo(CodecError::InvalidOperation, u"Stream::open(). Already open.") : checkSource();
    return !error_.failed() && guarded([&] { inner_ = openInner(); });
}

void StreamImp::close() {
    // Moving `inner_` out first leaves the stream closed even when the inner close throws; a
    // second close does nothing and leaves `error_` alone.
    if (const auto closing = std::move(inner_)) guarded([&] { closing->close(); });
}

bool StreamImp::canRead() {
    return whileOpen([] {}) && inner_->canRead();
}

bool StreamImp::canWrite() {
    return whileOpen([] {}) && inner_->canWrite();
}

bool StreamImp::canSeek() {
    return whileOpen([] {}) && inner_->canSeek();
}

bool StreamImp::read(void* buffer, int32_t count, int32_t* bytesRead) {
    return whileOpen([&] {
        // A read that is watched, and told to stop, finds the end of the data.
        const bool stopping = ReadWatch::Stopping();
        const int32_t delivered = stopping ? 0 : inner_->read(static_cast<uint8_t*>(buffer), 0, count);
        // The position is asked after the read, so it is the end of what was delivered: 100 bytes
        // from offset 50 report 150.
        if (delivered > 0) ReadWatch::Read(this, inner_->canSeek() ? inner_->position() : -1, delivered);
        if (bytesRead) *bytesRead = delivered;
    });
}

bool StreamImp::write(const void* buffer, int32_t count) {
    return whileOpen([&] { inner_->write(static_cast<const uint8_t*>(buffer), 0, count); });
}

int64_t StreamImp::size() {
    int64_t size = -1;
    whileOpen([&] { size = inner_->length(); });
    return size;
}

int64_t StreamImp::position() {
    int64_t position = -1;
    whileOpen([&] { position = inner_->position(); });
    return position;
}

bool StreamImp::seek(int64_t position) {
    return whileOpen([&] { inner_->seek(position, io::SeekOrigin::Begin); });
}

bool StreamImp::flush() {
    return whileOpen([&] { inner_->flush(); });
}

}  // namespace dazud
