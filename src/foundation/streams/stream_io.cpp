/*
 * Repeats calls of at most INT32_MAX bytes until a span of any size is read or written, so
 * 5,000,000,000 bytes take at least three calls.
 */
#include "foundation/streams/stream_io.h"

#include <algorithm>

namespace dazud {
namespace {

int32_t largestCall(size_t size) {
    return static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

}  // namespace

std::optional<size_t> readFully(Stream& stream, std::span<uint8_t> buffer) {
    size_t total = 0;
    while (total < buffer.size()) {
        const int32_t wanted = largestCall(buffer.size() - total);
        int32_t count = 0;
        if (!stream.read(buffer.data() + total, wanted, &count)) return std::nullopt;
        // A short read only goes round again; a read of zero bytes is what marks the end of the
        // data.
        if (count == 0) break;
        total += count;
    }
    return total;
}

bool writeFully(Stream& stream, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        const int32_t count = largestCall(bytes.size());
        if (!stream.write(bytes.data(), count)) return false;
        bytes = bytes.subspan(count);
    }
    return true;
}

}  // namespace dazud
