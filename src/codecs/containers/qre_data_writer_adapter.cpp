/*
 * Passes the core's writes and moves to a stream; a failed write, move or position query leaves
 * through `failed`, which keeps the cause for `failure`.
 */
#include "codecs/containers/qre_data_writer_adapter.h"

#include "foundation/streams/file_stream.h"
#include "foundation/streams/stream_io.h"

namespace dazud::codecs {

using qre::Status;

Status QreDataWriterAdapter::Reset() {
    stream_.seek(0);
    return Status::Ok;
}

Status QreDataWriterAdapter::PutData(std::span<const uint8_t> bytes) {
    return writeFully(stream_, bytes) ? Status::Ok : failed();
}

Status QreDataWriterAdapter::SetPosition(int64_t offset, qre::SeekOrigin origin) {
    // Stays negative for an unknown origin or an unknown position or size, and then no seek is
    // tried. Offset -4 from the end of 100 bytes seeks to 96.
    int64_t base = -1;
    if (origin == qre::SeekOrigin::Start) base = 0;
    if (origin == qre::SeekOrigin::Current) base = stream_.position();
    if (origin == qre::SeekOrigin::End) base = stream_.size();
    return base >= 0 && stream_.seek(base + offset) ? Status::Ok : failed();
}

Status QreDataWriterAdapter::GetPosition(uint64_t& position) {
    const int64_t current = stream_.position();
    if (current < 0) return failed();
    position = static_cast<uint64_t>(current);
    return Status::Ok;
}

Status QreDataWriterAdapter::failed() {
    // Later failures must not overwrite the first cause.
    if (!failure_.failed()) failure_ = errorFromStream(CodecError::Failed, &stream_);
    return Status::Failed;
}

}  // namespace dazud::codecs
