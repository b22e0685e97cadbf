/*
 * Feeds whole spans and the contents of other writers through `Write`, so they may start at any
 * bit. Flushing then puts the pending bits into the buffer.
 */
#include "bitstream/bit_writer.h"

namespace qre {

void BitWriter::WriteBytes(std::span<const uint8_t> bytes) {
    for (; bytes.size() >= 4; bytes = bytes.subspan(4)) Write(LoadBigEndian<uint32_t>(bytes.data()), 32);
    for (const uint8_t byte : bytes) Write(byte, 8);
}

void BitWriter::Append(const BitWriter& other) {
    WriteBytes({other.data_, other.stored_});
    Write(static_cast<uint32_t>(other.pending_), other.pendingCount_);
}

std::span<uint8_t> BitWriter::Flush() {
    if (Overflow()) return {};
    size_t end = stored_;
    // With 11 bits pending, the first pass stores the upper 8 and the second the last 3, followed
    // by five zeros. The cast drops older bits above them. `stored_` stays, so later writes cover
    // these bytes again.
    for (int left = pendingCount_; left > 0; left -= 8) data_[end++] = static_cast<uint8_t>(pending_ << 8 >> left);
    return {data_, end};
}

}  // namespace qre
