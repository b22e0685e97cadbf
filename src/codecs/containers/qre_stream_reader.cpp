/*
 * Serves reads, peeks and moves from a look-ahead buffer first and from the stream after that.
 * `position_` is where the core believes it is; the stream stands further on by the size of the
 * unread look-ahead. Moves by seeking drop the buffer, and `lost_` blocks further reading from the
 * stream until a seek succeeds.
 */
#include "codecs/containers/qre_stream_reader.h"

#include <algorithm>

#include "foundation/streams/stream_io.h"

namespace dazud::codecs {

using qre::Status;

QreStreamReader::QreStreamReader(Stream& stream) : stream_(stream), seekable_(stream.canSeek()) {
    if (seekable_) position_ = std::max<int64_t>(stream.position(), 0);
}

void QreStreamReader::consume(size_t count) {
    consumed_ += count;
    position_ += count;
}

Status QreStreamReader::fillLookAhead(size_t size) {
    const size_t held = lookAhead().size();
    if (held >= size) return Status::Ok;
    // Checked after the held bytes, which stay usable even when the stream's place is unknown.
    if (lost_) return Status::Failed;
    // Unread bytes must start at index 0, because new ones go in at `held`. With 10 bytes peeked,
    // 6 consumed and 8 wanted, 4 move to the front and 4 are read.
    peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<ptrdiff_t>(consumed_));
    consumed_ = 0;
    peeked_.resize(size);
    const auto count = readFully(stream_, std::span(peeked_).subspan(held));
    // Cuts the buffer back to what really came, so the filler of the `resize` is not taken for
    // data.
    peeked_.resize(held + count.value_or(0));
    lost_ = !count;
    if (lost_) return Status::Failed;
    return peeked_.size() == size ? Status::Ok : Status::EndOfStream;
}

Status QreStreamReader::seekStream(uint64_t position) {
    if (!seekable_ || position > INT64_MAX) return Status::Failed;
    peeked_.clear();
    consumed_ = 0;
    lost_ = !stream_.seek(static_cast<int64_t>(position));
    // Recorded even when the seek fails, so a later relative move starts from the intended place.
    position_ = position;
    return lost_ ? Status::Failed : Status::Ok;
}

Status QreStreamReader::Reset() {
    if (seekable_) return seekStream(0);
    position_ = 0;
    return Status::Ok;
}

Status QreStreamReader::ReadData(std::span<uint8_t> destination, size_t& count) {
    count = std::min(destination.size(), lookAhead().size());
    std::ranges::copy(lookAhead().first(count), destination.begin());
    consume(count);
    if (count == destination.size()) return Status::Ok;

    // The look-ahead is used up here, so the rest goes straight into the destination without
    // passing through the buffer.
    const auto rest = lost_ ? std::nullopt : readFully(stream_, destination.subspan(count));
    lost_ = !rest;
    if (lost_) return Status::Failed;
    count += *rest;
    position_ += *rest;
    return count == destination.size() ? Status::Ok : Status::EndOfStream;
}

Status QreStreamReader::MovePosition(uint64_t count) {
    // A short move inside the look-ahead costs no seek.
    if (seekable_ && (lost_ || count > lookAhead().size())) {
        return count > INT64_MAX ? Status::Failed : seekStream(position_ + count);
    }
    if (!seekable_ && count > kMaxLookAhead) return Status::Failed;
    const Status status = fillLookAhead(count);
    // At the end of the input it moves over what there was and returns `EndOfStream`.
    consume(std::min<size_t>(count, lookAhead().size()));
    return status;
}

Status QreStreamReader::PeekData(std::span<uint8_t> destination, size_t& count, size_t offset) {
    count = 0;
    // Written as a subtraction so that a huge offset plus size cannot overflow. Offset 1,000,000
    // allows at most 48,576 bytes.
    if (!seekable_ && (offset > kMaxLookAhead || destination.size() > kMaxLookAhead - offset)) return Status::Failed;
    if (seekable_ && offset > kMaxLookAhead) {
        // Too far to buffer: go there, read, and come back. Failing to come back outweighs the
        // result of the read.
        const uint64_t here = position_;
        Status status = MovePosition(offset);
        if (!qre::Failed(status)) status = ReadData(destination, count);
        return qre::Failed(seekStream(here)) ? Status::Failed : status;
    }

    const Status status = fillLookAhead(offset + destination.size());
    const auto ahead = lookAhead().subspan(std::min(offset, lookAhead().size()));
    count = std::min(destination.size(), ahead.size());
    std::ranges::copy(ahead.first(count), destination.begin());
    return status;
}

uint64_t QreStreamReader::GetSize() {
    return seekable_ ? std::max<int64_t>(stream_.size(), 0) : 0;
}

Status QreStreamReader::SetBytePosition(uint64_t position) {
    return position >= position_ ? MovePosition(position - position_) : seekStream(position);
}

Status QreStreamReader::SetPosition(double fraction) {
    const int64_t size = seekable_ ? stream_.size() : -1;
    // The negated test also refuses NaN. With 1000 bytes, 0.25 leads to byte 250.
    if (size < 0 || !(fraction >= 0 && fraction <= 1)) return Status::Failed;
    return seekStream(static_cast<uint64_t>(static_cast<double>(size) * fraction));
}

}  // namespace dazud::codecs
