#include "formats/ogg/ogg_framing.h"

#include <algorithm>
#include <utility>

namespace dazud::codecs {

std::optional<ogg_packet> OggLogicalStream::nextPacket() {
    ogg_packet packet{};
    int result = 0;
    do {
        result = ogg_stream_packetout(&state_, &packet);
    } while (result < 0);
    return result == 1 ? std::optional(packet) : std::nullopt;
}

CodecError OggPageReader::read(ogg_page& page) {
    constexpr int32_t kBlockSize = 65536;
    constexpr int64_t kCapturePatternSize = 4;
    for (;;) {
        const int result = ogg_sync_pageout(&sync_, &page);
        // RFC 3533, 6: version 0 is the only one. A page of another is damaged though its CRC holds, and is passed
        // over as a page whose CRC fails is.
        if (result == 1 && ogg_page_version(&page) == 0) {
            const int64_t end = position_ - (sync_.fill - sync_.returned);
            lastPageStart_ = end - page.header_len - page.body_len;
            zerosRead_ = 0;
            return CodecError::None;
        }
        // A page that no capture pattern follows may have been given a wrong length by a damaged lacing value, and
        // have taken in the start of the next page: that is looked for again from within it, as ffmpeg looks for it.
        if (result < 0 && lastPageStart_) {
            position_ = *std::exchange(lastPageStart_, std::nullopt) + kCapturePatternSize;
            ogg_sync_reset(&sync_);
            continue;
        }
        if (result != 0) {
            lastPageStart_.reset();
            continue;  // A page passed over, or bytes that are no page skipped.
        }
        char* block = ogg_sync_buffer(&sync_, kBlockSize);
        int32_t count = 0;
        if (!block) return CodecError::OutOfMemory;
        if (!input_.seek(position_)) return CodecError::StreamSeek;
        if (!input_.read(block, kBlockSize, &count)) return CodecError::StreamRead;
        if (count <= 0) return CodecError::EndOfStream;
        const bool zeros = std::all_of(block, block + count, [](char byte) { return byte == 0; });
        zerosRead_ = zeros ? zerosRead_ + count : 0;
        if (zerosRead_ >= kLongestZeros) return CodecError::EndOfStream;
        if (ogg_sync_wrote(&sync_, count) != 0) return CodecError::Failed;
        position_ += count;
    }
}

std::optional<bool> OggPageReader::nextBeginsStream(int serial) {
    OggPageReader ahead(input_, position_ - (sync_.fill - sync_.returned));
    ogg_page page{};
    while (ahead.read(page) == CodecError::None) {
        if (ogg_page_serialno(&page) == serial) return ogg_page_bos(&page) != 0;
    }
    return std::nullopt;
}

}  // namespace dazud::codecs
