/*
 * Delivers a byte range as consecutive timed samples. A derived class ends its open with setOpen;
 * from then on position_, counted from the first block, sets how much read may still take and
 * which times a sample gets. seekToBlock moves the stream and position_ together, so times stay
 * right after a jump.
 */
#include "audio/wav/block_demuxer.h"

#include <algorithm>

#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {
namespace {

// The sample's own buffer serves again unless somebody else still has a use for it.
RefPtr<MediaBuffer> emptyBufferFor(const MediaSample& sample, int32_t capacity) {
    MediaBuffer* own = sample.buffer();
    // A count above 1 means that another holder could still be reading the bytes, so they must not
    // be overwritten.
    if (!own || own->count() > 1 || own->external() || own->capacity() < capacity) return createMediaBuffer(capacity);
    own->clear();
    return own;
}

}  // namespace

bool BlockDemuxer::close() {
    stream_.reset();
    info_.reset();
    return true;
}

bool BlockDemuxer::read(MediaSample* sample, int32_t /*streamIndex*/) {
    if (!requireOpen()) return false;
    if (!sample) return fail(CodecError::InvalidParameter);

    // The minimum is taken in 64 bits because the size may be the int64 maximum; the result fits,
    // as readBytes is 32-bit.
    const auto wanted = static_cast<int32_t>(std::min<int64_t>(layout_.readBytes, layout_.size - position_));
    if (wanted == 0) return fail(CodecError::EndOfStream);
    const RefPtr<MediaBuffer> buffer = emptyBufferFor(*sample, wanted);
    if (!buffer) return fail(CodecError::OutOfMemory);
    const std::optional<size_t> count = readFully(*stream_, buffer->freeBytes().first(wanted));
    if (!count) return fail(errorFromStream(CodecError::StreamRead, stream_.get()));

    auto size = static_cast<int32_t>(*count);
    // With blocks of 4 bytes, 10 bytes read become 8. A lone partial block becomes 0 and ends the
    // stream.
    if (layout_.dropsPartialBlock) size -= size % layout_.blockBytes;
    if (size == 0) return fail(CodecError::EndOfStream);

    buffer->commit(size);
    sample->setBuffer(buffer);
    sample->setStreamIndex(0);
    // At 16000 bytes per second, 800 bytes from position 1600 play from 0.1 to 0.15 s.
    sample->setStartTime(static_cast<double>(position_) / layout_.bytesPerSecond);
    position_ += size;
    sample->setEndTime(static_cast<double>(position_) / layout_.bytesPerSecond);
    return true;
}

bool BlockDemuxer::enableStream(int32_t index, bool enable) {
    if (!requireOpen()) return false;
    if (index != 0) return fail(CodecError::InvalidParameter);
    info_->streams()->at(0)->setEnabled(enable);
    return true;
}

void BlockDemuxer::setOpen(RefPtr<Stream> stream, RefPtr<SplitterInfo> info, const Layout& layout) {
    stream_ = std::move(stream);
    info_ = std::move(info);
    layout_ = layout;
    position_ = 0;
}

bool BlockDemuxer::seekToBlock(double seconds) {
    constexpr double kFarthest = 0x1p62;
    const double bytes = seconds * layout_.bytesPerSecond;
    // Written as a negation so that NaN is refused as well; the upper bound keeps the cast to
    // int64_t defined.
    if (!(bytes >= 0 && bytes < kFarthest)) return false;

    // Rounds down to a block start: byte 10 with blocks of 4 gives 8. A position equal to the size
    // is accepted, and the next read reports the end.
    const int64_t position = static_cast<int64_t>(bytes) / layout_.blockBytes * layout_.blockBytes;
    if (position > layout_.size || !stream_->seek(layout_.offset + position)) return false;
    position_ = position;
    return true;
}

}  // namespace dazud::codecs
